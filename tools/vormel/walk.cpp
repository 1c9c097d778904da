/*
 * Turns the paths given on the command line into a list of files to read. Named regular files are
 * kept as they are, and named folders are walked for regular files whose extension the detect
 * string or the extra extensions offer. ParseDetectString reads ext="..." terms into a DetectRule,
 * and the two Offers overloads test a file name against it. CollectFiles sorts each path into
 * files, problems or not_read and hands folders to Walk, which fills the same FileList with found
 * files, Skipped counts and Passed entries.
 */
#include "walk.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

namespace vormel::cli {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char keeps toupper defined for bytes above 127.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Terms and joiners alternate. Spaces and parentheses are skipped anywhere, a term must start
// ext=" in any case, and between terms only | or OR is taken. E.g. ext="xml" | EXT="Svg" gives XML
// and SVG. On anything else understood turns false, but the extensions read so far stay. An empty
// string gives no extensions and stays understood.
DetectRule ParseDetectString(const std::string& detect) {
  DetectRule rule;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < detect.size() && (detect[i] == ' ' || detect[i] == '(' || detect[i] == ')')) ++i;
  };
  bool expect_term = true;
  while (true) {
    skip_space();
    if (i >= detect.size()) break;
    if (expect_term) {
      if (Upper(detect.substr(i, 5)) != "EXT=\"") {
        rule.understood = false;
        break;
      }
      // The extension runs to the next quote, so ext="" adds an empty extension.
      std::size_t close = detect.find('"', i + 5);
      if (close == std::string::npos) {
        rule.understood = false;
        break;
      }
      rule.extensions.push_back(Upper(detect.substr(i + 5, close - i - 5)));
      i = close + 1;
    } else if (detect[i] == '|') {
      ++i;
    } else if (Upper(detect.substr(i, 2)) == "OR") {
      i += 2;
    } else {
      rule.understood = false;
      break;
    }
    expect_term = !expect_term;
  }
  return rule;
}

// The extension is taken after the last dot, without the dot. A name with no extension, or one
// ending in a dot, is never offered. E.g. "a.tar.gz" is tested as GZ, and a "*" term offers any
// name that has an extension.
bool Offers(const DetectRule& rule, const std::string& file_name) {
  std::string ext = fs::path(file_name).extension().string();
  if (ext.size() < 2) return false;
  ext = Upper(ext.substr(1));
  return std::find(rule.extensions.begin(), rule.extensions.end(), ext) != rule.extensions.end() ||
         std::find(rule.extensions.begin(), rule.extensions.end(), "*") != rule.extensions.end();
}

bool Offers(const WalkRule& rule, const std::string& file_name) {
  if (Offers(rule.detect, file_name)) return true;
  std::string ext = fs::path(file_name).extension().string();
  if (ext.size() < 2) return false;
  ext = Upper(ext.substr(1));
  return std::find(rule.extensions.begin(), rule.extensions.end(), ext) != rule.extensions.end();
}

// Anything that is not one of these four kinds falls to the default text.
std::string SpecialKind(const fs::file_status& status) {
  switch (status.type()) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::socket: return "a socket";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    default: return "no regular file";
  }
}

namespace {

// A folder as the walk knows it: by its canonical path, so that a link and
// the folder it leads to are one.
fs::path Identity(const fs::path& folder) {
  std::error_code error;
  fs::path canonical = fs::canonical(folder, error);
  // When canonical fails, the absolute path still gives the set a key.
  return error ? fs::absolute(folder, error) : canonical;
}

std::uintmax_t SizeOf(const fs::path& file) {
  std::error_code error;
  std::uintmax_t size = fs::file_size(file, error);
  // A size that cannot be read is 0, the ListedFile value for unknown.
  return error ? std::uintmax_t{0} : size;
}

// Walks the folder `top` (given as the user gave it), each folder once.
void Walk(const std::string& top, const WalkRule& rule, FileList& list) {
  // Holds the identity of every folder queued, so a link back up, or a second way into a folder,
  // is reported rather than walked again.
  std::set<fs::path> walked;
  std::vector<ListedFile> found;
  Skipped skipped;
  skipped.folder = top;
  // Used as a stack, so the walk goes depth first.
  std::vector<fs::path> pending{fs::path(top)};
  // Top is marked first, so a link inside it that leads back to top counts as walked.
  walked.insert(Identity(top));
  while (!pending.empty()) {
    const fs::path folder = pending.back();
    pending.pop_back();
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) entries.push_back(*it);
    if (error) {
      // What was listed before the error is still walked.
      list.passed.unreadable.push_back(folder.generic_string() + " (" + error.message() + ")");
    }
    // Sorting makes the order of entries independent of the order the system lists them in.
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    std::vector<fs::path> subfolders;
    for (const auto& entry : entries) {
      const std::string shown = entry.path().generic_string();
      const std::string name = entry.path().filename().string();
      std::error_code entry_error;
      // Neither call opens the entry: a FIFO is only looked at.
      const fs::file_status link = entry.symlink_status(entry_error);
      // This follows links, so a link to a folder counts as a folder and a dangling link has no
      // existing target.
      const fs::file_status target = entry.status(entry_error);
      const bool is_link = fs::is_symlink(link);
      auto note = [&](std::vector<std::string>& names) {
        // Every entry is counted, but only the first kPassedNamesShown names are kept.
        if (names.size() < kPassedNamesShown)
          names.push_back(entry.path().lexically_relative(top).generic_string());
      };
      if (fs::is_directory(target)) {
        if (!rule.recursive) {
          ++skipped.subfolders;
          note(skipped.subfolder_names);
        } else if (is_link && !rule.follow_links) list.passed.links_not_followed.push_back(shown);
        else if (!walked.insert(Identity(entry.path())).second) list.passed.links_walked.push_back(shown);
        else subfolders.push_back(entry.path());
      } else if (!Offers(rule, name)) {
        // The name test comes before the type test, so an unoffered FIFO or dangling link is only
        // counted here.
        ++skipped.not_offered;
        note(skipped.not_offered_names);
      } else if (fs::is_regular_file(target)) {
        found.push_back({shown, false, SizeOf(entry.path())});
      } else if (is_link && !fs::exists(target)) {
        list.passed.dangling.push_back(shown);
      } else {
        list.passed.not_regular.push_back(shown + " (" + SpecialKind(target) + ")");
      }
    }
    // The first subfolder is walked next.
    pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
  }
  // Files found under this top folder are sorted by shown path and appended, so the order of the
  // paths given is kept.
  std::sort(found.begin(), found.end(),
            [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; });
  list.files.insert(list.files.end(), found.begin(), found.end());
  // A Skipped record is added only when the folder left something out.
  if (skipped.not_offered || skipped.subfolders) list.skipped.push_back(skipped);
}

}  // namespace

FileList CollectFiles(const std::vector<std::string>& paths, const WalkRule& rule) {
  FileList list;
  for (const auto& path : paths) {
    std::error_code error;
    // The link's own status tells a missing path from a link to nothing.
    const fs::file_status link = fs::symlink_status(path, error);
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(link)) {
      list.problems.push_back(path + ": no such file or folder");
    } else if (!fs::exists(status)) {
      list.problems.push_back(path + ": a link to nothing (no such file or folder)");
    } else if (fs::is_regular_file(status)) {
      list.files.push_back({path, true, SizeOf(path)});
    } else if (fs::is_directory(status)) {
      Walk(path, rule, list);
    } else {
      list.not_read.push_back(path + ": " + SpecialKind(status) + ", not a regular file: not read");
    }
  }
  return list;
}

}  // namespace vormel::cli
