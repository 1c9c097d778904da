// Which files a listing covers: the files named, and in each folder named the
// files the module's detect string offers (-r: in its subfolders too).
#pragma once

#include <string>
#include <vector>

namespace vormel::cli {

// The extensions of the ext="..." terms of a detect string, upper case.
struct DetectRule {
  std::vector<std::string> extensions;
  bool understood = true;  // false: the string holds more than ext terms joined by | or OR
};
DetectRule ParseDetectString(const std::string& detect);
bool Offers(const DetectRule& rule, const std::string& file_name);

struct FileList {
  std::vector<std::string> files;     // as shown: the path given, or folder/relative path
  std::vector<std::string> problems;  // "PATH: reason" for paths that could not be listed
};

// Files named are taken as they are; folders give the regular files the rule
// offers, sorted by name. Symbolic links to folders are not followed.
FileList CollectFiles(const std::vector<std::string>& paths, bool recursive, const DetectRule& rule);

}  // namespace vormel::cli
