// bench_gen OUTDIR [--seed N] [--files N] [--big-mb N] [--books N]
//                  [--only catalogs|ebooks] [--if-changed]
//
// Writes the benchmark's documents and their expected answers (job.h) into
// OUTDIR, always the same bytes for the same options:
//   folder/cat-NNNN.xml   --files catalogues (default 2,000) of 1 to 50 KB,
//                         UTF-8, with a declaration naming the encoding, one
//                         without it, or none at all
//   folder.list           their answers
//   big-utf8.xml          one catalogue of about --big-mb MB (default 100) in
//   big-cp1251.xml        UTF-8, in windows-1251 (Cyrillic text) and in
//   big-utf16.xml         UTF-16 with a byte order mark (little endian)
//   big-*.list            their answers
//   ebooks/book-NNN.fb2   --books e-books (default 300, about 430 MB; ebook.h)
//   ebooks.list           their answers, the fields of bench/ebooks.xml
//   generated             the options used for the catalogues, and
//   generated-ebooks      for the e-books; with --if-changed a part is not
//                         written again when they are those of its last run
// --only writes one of the two parts.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "catalog.h"
#include "ebook.h"
#include "job.h"

namespace {

using namespace vormel::bench;
namespace fs = std::filesystem;

std::string Answer(const std::optional<std::string>& text) {
  return text ? StringAnswer(*text) : std::string(kEmptyAnswer);
}

std::string ListLine(const std::string& path, std::uint64_t size, const Answers& a) {
  std::string line = path + '\t' + std::to_string(size);
  for (const std::string& v : {Answer(a.title), Answer(a.updated_by), Answer(a.first_tag),
                               Answer(a.third_author), NumberAnswer(a.entries)}) {
    if (v.find_first_of("\t\n") != std::string::npos)
      throw std::logic_error("an answer holds a tab or line break");
    (line += '\t') += v;
  }
  return line + '\n';
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    throw std::runtime_error("cannot write " + path.string());
}

void Folder(const fs::path& out, std::uint64_t seed, int count) {
  fs::path folder = out / "folder";
  fs::remove_all(folder);
  fs::create_directories(folder);
  Rng rng(seed);
  std::string list;
  for (int i = 1; i <= count; ++i) {
    // 1,000 to 50,000 bytes, most files small as in a real folder: a size
    // drawn uniformly, and for half the files drawn again below it.
    std::size_t target = 1000 + rng.Below(49000);
    if (rng.Chance(50)) target = 1000 + rng.Below(target - 999);
    const char* declaration = rng.Chance(60)   ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                              : rng.Chance(50) ? "<?xml version=\"1.0\"?>"
                                               : "";
    CatalogWriter writer(rng.Next(), Vocabulary::kMixed);
    std::string text;
    writer.Head(text, declaration);
    // A record takes at most about 1.2 KB.
    do writer.Record(text);
    while (text.size() + 1300 < target);
    writer.Tail(text);
    char name[32];
    std::snprintf(name, sizeof name, "cat-%04d.xml", i);
    WriteFile(folder / name, text);
    list += ListLine(std::string("folder/") + name, text.size(), writer.answers);
  }
  WriteFile(out / "folder.list", list);
}

void Ebooks(const fs::path& out, std::uint64_t seed, int count) {
  fs::path folder = out / "ebooks";
  fs::remove_all(folder);
  fs::create_directories(folder);
  Rng rng(seed ^ 0xb00c5ull);
  std::string list;
  for (int i = 1; i <= count; ++i) {
    EbookAnswers a;
    std::string text = BuildEbook(rng.Next(), a);
    char name[32];
    std::snprintf(name, sizeof name, "book-%03d.fb2", i);
    WriteFile(folder / name, text);
    std::string line = std::string("ebooks/") + name + '\t' + std::to_string(text.size());
    for (const auto* v : {&a.title, &a.author, &a.genres, &a.series, &a.year}) {
      std::string answer = Answer(*v);
      if (answer.find_first_of("\t\n") != std::string::npos)
        throw std::logic_error("an answer holds a tab or line break");
      (line += '\t') += answer;
    }
    list += line + '\n';
  }
  WriteFile(out / "ebooks.list", list);
}

// One big catalogue, written in pieces converted to `encoding` as they come.
// `encoding` is iconv's name, `declared` the declaration's.
void Big(const fs::path& out, const char* name, std::uint64_t seed, std::uint64_t target,
         const char* encoding, const std::string& declared, Vocabulary vocabulary) {
  std::string file_name = std::string("big-") + name + ".xml";
  FILE* f = std::fopen((out / file_name).c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + (out / file_name).string());
  std::uint64_t written = 0;
  auto put = [&](const std::string& utf8) {
    std::string bytes = std::string(encoding) == "UTF-8" ? utf8 : Convert(utf8, "UTF-8", encoding);
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
      throw std::runtime_error("cannot write " + file_name);
    written += bytes.size();
  };
  if (declared == "UTF-16") {
    std::fwrite("\xFF\xFE", 1, 2, f);
    written += 2;
  }
  CatalogWriter writer(seed, vocabulary);
  std::string piece;
  writer.Head(piece, "<?xml version=\"1.0\" encoding=\"" + declared + "\"?>");
  put(piece);
  // Pieces of about 1 MB; the last one stops at the target.
  while (written < target) {
    piece.clear();
    std::uint64_t ratio = declared == "UTF-16" ? 2 : 1;
    while (piece.size() < (1u << 20) && written + ratio * piece.size() < target) writer.Record(piece);
    if (piece.empty()) writer.Record(piece);
    put(piece);
  }
  piece.clear();
  writer.Tail(piece);
  put(piece);
  if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + file_name);
  WriteFile(out / (std::string("big-") + name + ".list"), ListLine(file_name, written, writer.answers));
}

}  // namespace

int main(int argc, char** argv) {
  // An option in the place of OUTDIR ("--help") is no folder to fill with
  // half a gigabyte.
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(
        stderr, "usage: %s OUTDIR [--seed N] [--files N] [--big-mb N] [--books N] [--only catalogs|ebooks]\n",
        argv[0]);
    return 2;
  }
  std::uint64_t seed = 0x766f726d656cull;
  int files = 2000;
  std::uint64_t big_mb = 100;
  int books = 300;
  std::string only;
  bool if_changed = false;
  for (int i = 2; i < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--if-changed") {
      if_changed = true;
      --i;
    } else if (i + 1 >= argc) {
      std::fprintf(stderr, "%s: %s needs a value\n", argv[0], option.c_str());
      return 2;
    } else if (option == "--seed") seed = std::stoull(argv[i + 1], nullptr, 0);
    else if (option == "--files") files = std::stoi(argv[i + 1]);
    else if (option == "--big-mb") big_mb = std::stoull(argv[i + 1]);
    else if (option == "--books") books = std::stoi(argv[i + 1]);
    else if (option == "--only" &&
             (std::string(argv[i + 1]) == "catalogs" || std::string(argv[i + 1]) == "ebooks"))
      only = argv[i + 1];
    else {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], option.c_str());
      return 2;
    }
  }
  // The stamps name the options and the generator's format; a change to
  // catalog.cpp or ebook.cpp that changes the documents must change kFormat.
  constexpr int kFormat = 1;
  char stamp[160], ebook_stamp[160];
  std::snprintf(stamp, sizeof stamp, "format=%d seed=%llu files=%d big-mb=%llu\n", kFormat,
                static_cast<unsigned long long>(seed), files, static_cast<unsigned long long>(big_mb));
  std::snprintf(ebook_stamp, sizeof ebook_stamp, "format=%d seed=%llu books=%d\n", kFormat,
                static_cast<unsigned long long>(seed), books);
  try {
    fs::path out = argv[1];
    auto unchanged = [&](const char* file, const char* wanted) {
      std::ifstream old(out / file);
      std::string line;
      return if_changed && std::getline(old, line) && line + '\n' == wanted;
    };
    fs::create_directories(out);
    if (only != "ebooks" && !unchanged("generated", stamp)) {
      fs::remove(out / "generated");
      Folder(out, seed, files);
      std::uint64_t target = big_mb * 1000 * 1000;
      Big(out, "utf8", seed + 1, target, "UTF-8", "UTF-8", Vocabulary::kMixed);
      Big(out, "cp1251", seed + 2, target, "WINDOWS-1251", "windows-1251", Vocabulary::kCyrillic);
      Big(out, "utf16", seed + 3, target, "UTF-16LE", "UTF-16", Vocabulary::kMixed);
      WriteFile(out / "generated", stamp);
    }
    if (only != "catalogs" && !unchanged("generated-ebooks", ebook_stamp)) {
      fs::remove(out / "generated-ebooks");
      Ebooks(out, seed, books);
      WriteFile(out / "generated-ebooks", ebook_stamp);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
