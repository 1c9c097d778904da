#include "walk.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vormel::cli {

namespace fs = std::filesystem;

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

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

bool Offers(const DetectRule& rule, const std::string& file_name) {
  std::string ext = fs::path(file_name).extension().string();
  if (ext.size() < 2) return false;
  ext = Upper(ext.substr(1));
  return std::find(rule.extensions.begin(), rule.extensions.end(), ext) != rule.extensions.end() ||
         std::find(rule.extensions.begin(), rule.extensions.end(), "*") != rule.extensions.end();
}

FileList CollectFiles(const std::vector<std::string>& paths, bool recursive, const DetectRule& rule) {
  FileList list;
  auto size_of = [](const fs::path& file) {
    std::error_code error;
    std::uintmax_t size = fs::file_size(file, error);
    return error ? std::uintmax_t{0} : size;
  };
  for (const auto& path : paths) {
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
      list.problems.push_back(path + ": no such file or folder");
      continue;
    }
    if (!fs::is_directory(status)) {
      list.files.push_back({path, true, size_of(path)});
      continue;
    }
    std::vector<ListedFile> found;
    Skipped skipped{path};
    auto take = [&](const fs::directory_entry& entry) {
      std::error_code entry_error;
      if (entry.is_directory(entry_error)) {
        if (!recursive) ++skipped.subfolders;
      } else if (entry.is_regular_file(entry_error)) {
        if (Offers(rule, entry.path().filename().string()))
          found.push_back({entry.path().generic_string(), false, size_of(entry.path())});
        else ++skipped.not_offered;
      }
    };
    if (recursive) {
      fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
      for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) take(*it);
    } else {
      fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, error);
      for (; !error && it != fs::directory_iterator(); it.increment(error)) take(*it);
    }
    if (error) list.problems.push_back(path + ": " + error.message());
    std::sort(found.begin(), found.end(),
              [](const ListedFile& a, const ListedFile& b) { return a.path < b.path; });
    list.files.insert(list.files.end(), found.begin(), found.end());
    if (skipped.not_offered || skipped.subfolders) list.skipped.push_back(skipped);
  }
  return list;
}

}  // namespace vormel::cli
