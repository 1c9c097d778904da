// Which files a listing covers: the files named, and in each folder named the
// files the module's detect string offers (-r: in its subfolders too).
#pragma once

#include <cstdint>
#include <filesystem>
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

// How many names a line about left-out entries of one kind lists.
inline constexpr std::size_t kPassedNamesShown = 3;

// What a walk of one folder left out, and so no row shows.
struct Skipped {
  std::string folder;           // as given
  std::size_t not_offered = 0;  // entries whose name the rule does not offer (their extension)
  std::size_t subfolders = 0;   // folders inside it, not walked without -r
  // The first names of each (kPassedNamesShown), relative to the folder.
  std::vector<std::string> not_offered_names;
  std::vector<std::string> subfolder_names;
};

// How a walk is made.
struct WalkRule {
  DetectRule detect;
  std::vector<std::string> extensions;  // more extensions offered, upper case, without the dot
  bool recursive = false;               // into subfolders
  bool follow_links = false;            // into links to folders too (with recursive)
};
bool Offers(const WalkRule& rule, const std::string& file_name);

// Entries a walk met and showed no row for, beyond the names it is not
// offered: each a path as shown.
struct Passed {
  std::vector<std::string> links_not_followed;  // links to folders (-L follows them)
  std::vector<std::string> links_walked;        // links to a folder walked already (a loop, or a second way)
  std::vector<std::string> not_regular;         // "PATH (a FIFO)": no regular file, never opened
  std::vector<std::string> dangling;            // links to nothing
  std::vector<std::string> unreadable;          // "PATH (reason)": folders that could not be read
};

struct FileList {
  std::vector<ListedFile> files;
  std::vector<std::string> problems;  // "PATH: reason" for paths that could not be listed
  std::vector<std::string> not_read;  // "PATH: reason" for paths named that are no file to read
  std::vector<Skipped> skipped;       // one per folder given that left anything out
  Passed passed;
};

// The kind of a file that is neither a regular file nor a folder: "a FIFO",
// "a socket", ...
std::string SpecialKind(const std::filesystem::file_status& status);

// Files named are taken as they are (a FIFO or device only named, never
// opened); folders give the regular files the rule offers, sorted by name.
// Symbolic links to folders are followed only with follow_links, and each
// folder is walked once.
FileList CollectFiles(const std::vector<std::string>& paths, const WalkRule& rule);

}  // namespace vormel::cli
