// The job over pugixml's DOM (Debian's libpugixml), as a program would use it:
// the file read whole and parsed in place, comments and processing
// instructions kept (the child count counts them). pugixml knows no
// windows-1251: such a file is converted to UTF-8 with iconv first, and that
// conversion is part of its time. With --job ebooks it answers the e-book
// fields (bench/ebooks.xml) instead of the catalogue's.
#include <fcntl.h>
#include <unistd.h>

#include <pugixml.hpp>
#include <stdexcept>

#include "job.h"

namespace {

using namespace vormel::bench;

std::string ReadAll(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return {};
  std::string bytes;
  off_t size = lseek(fd, 0, SEEK_END);
  lseek(fd, 0, SEEK_SET);
  bytes.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  bytes.resize(done);
  return bytes;
}

std::string Text(pugi::xml_node node) {
  return node ? StringAnswer(node.text().get()) : std::string(kEmptyAnswer);
}

bool g_ebooks = false;

void Setup(const std::map<std::string, std::string>& options) {
  if (auto job = options.find("job"); job != options.end()) {
    if (job->second != "ebooks") throw std::runtime_error("--job takes ebooks");
    g_ebooks = true;
  }
}

// The five fields of bench/ebooks.xml (ebook.h).
void EbookFields(pugi::xml_node book, FileResult& result) {
  pugi::xml_node info = book.child("description").child("title-info");
  result.answers[0] = Text(info.child("book-title"));
  result.answers[1] = Text(info.child("author").child("last-name"));
  std::string genres;
  bool any = false;
  for (pugi::xml_node genre = info.child("genre"); genre; genre = genre.next_sibling("genre")) {
    if (any) genres += ", ";
    genres += genre.text().get();
    any = true;
  }
  result.answers[2] = any ? StringAnswer(genres) : std::string(kEmptyAnswer);
  pugi::xml_attribute series = info.child("sequence").attribute("name");
  result.answers[3] = series ? StringAnswer(series.value()) : std::string(kEmptyAnswer);
  result.answers[4] = Text(book.child("description").child("publish-info").child("year"));
}

void Run(const JobFile& file, FileResult& result, bool hold) {
  std::string bytes = ReadAll(file.path);
  result.bytes = bytes.size();
  pugi::xml_encoding encoding = pugi::encoding_auto;
  std::string declared = DeclaredEncoding(bytes);
  if (!declared.empty() && declared != "UTF-8" && declared != "utf-8" && declared.rfind("UTF-16", 0) != 0) {
    bytes = Convert(bytes, declared.c_str(), "UTF-8");
    encoding = pugi::encoding_utf8;
  }
  pugi::xml_document document;
  unsigned options = pugi::parse_default | pugi::parse_comments | pugi::parse_pi;
  if (!document.load_buffer_inplace(bytes.data(), bytes.size(), options, encoding)) return;
  if (g_ebooks) {
    EbookFields(document.child("FictionBook"), result);
    if (hold) NoteHeldMemory();
    return;
  }
  pugi::xml_node catalog = document.child("catalog");
  pugi::xml_node info = catalog.child("info");
  pugi::xml_node books = catalog.child("books");
  result.answers[0] = Text(info.child("title"));
  pugi::xml_attribute by = info.child("updated").attribute("by");
  result.answers[1] = by ? StringAnswer(by.value()) : std::string(kEmptyAnswer);
  result.answers[2] = Text(books.child("book").child("tags").child("tag"));
  pugi::xml_node third = books.child("book");
  for (int i = 1; i < 3 && third; ++i) third = third.next_sibling("book");
  result.answers[3] = Text(third.child("author"));
  long entries = 0;
  for (pugi::xml_node child = books.first_child(); child; child = child.next_sibling()) ++entries;
  result.answers[4] = books ? NumberAnswer(entries) : std::string(kEmptyAnswer);
  if (hold) NoteHeldMemory();
}

}  // namespace

int main(int argc, char** argv) {
  Tool tool{"pugixml", true, Setup, Run, nullptr};
  return DriverMain(argc, argv, tool);
}
