// Which files a listing covers: the files named, and in each folder named the
// files the module's detect string offers (-r: in its subfolders too).
#pragma once

#include <cstdint>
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

struct ListedFile {
  std::string path;         // as shown: the path given, or folder/relative path
  bool named = false;       // named on the command line, rather than found in a folder
  std::uintmax_t size = 0;  // in bytes; 0 when unknown
};

// What a walk of one folder left out, and so no row shows.
struct Skipped {
  std::string folder;           // as given
  std::size_t not_offered = 0;  // regular files the rule does not offer (their extension)
  std::size_t subfolders = 0;   // folders inside it, not walked without -r
};

struct FileList {
  std::vector<ListedFile> files;
  std::vector<std::string> problems;  // "PATH: reason" for paths that could not be listed
  std::vector<Skipped> skipped;       // one per folder given that left anything out
};

// Files named are taken as they are; folders give the regular files the rule
// offers, sorted by name. Symbolic links to folders are not followed.
FileList CollectFiles(const std::vector<std::string>& paths, bool recursive, const DetectRule& rule);

}  // namespace vormel::cli
