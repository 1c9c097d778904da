// The expat floor: a bare expat pass over each file with empty handlers for
// what a tree is built from (elements with their attributes, text, CDATA,
// comments, processing instructions, the declaration), fed as the component
// feeds it: the file's size taken (fstat), each piece of at most 1 MiB read
// straight into expat's buffer, and the piece that reaches the file's end
// passed as the last one. Any DOM built on expat does at least this: with a
// handler set, expat also turns every name, attribute and text into UTF-8
// for it, which for windows-1251 and UTF-16 is a real part of the work. It
// computes no field: only that each file parses, and its byte count, are
// checked. For windows-1251 it is given expat's map of that encoding, as an
// expat-based loader must.
//
// With --last-empty yes, the floor as it was first written: pieces of 1 MiB
// read into a buffer of its own and handed to XML_Parse as not the last, then
// an empty last one after the read that returns 0. Told a piece is not the
// last, expat makes one more pass over it for line and column numbers (for
// the input still to come), which the component does not pay: the report
// shows that tool once, to document the difference, and measures against
// the fair one.
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "job.h"

namespace {

using namespace vormel::bench;

constexpr std::size_t kChunk = 1 << 20;
std::vector<char> g_buffer;
int g_cp1251[256];
bool g_cp1251_built = false;

// With --until NAME, the floor of reading as needed for the e-book job: the
// file calls a host's five requests make at the least (the file opened,
// its stamp taken, a piece of 4 KiB read and the file closed; another piece
// as large as all read before it, the same way, whenever the parse needs
// more; the stamp taken again for each of the four further requests), and
// expat fed 512 bytes at a time until the end tag NAME, after which nothing
// a field of the job needs can change.
const char* g_until = nullptr;
bool g_until_seen = false;
// --last-empty yes: the floor as first written (see the top).
bool g_last_empty = false;
constexpr std::size_t kFirstPiece = 4096, kStep = 512;
constexpr int kFurtherRequests = 4;

// windows-1251, byte by byte, as iconv reads it. Built when the first file
// of that encoding asks for it: a job of UTF-8 files (reading as needed above
// all, a few milliseconds in all) does not carry the cost of opening iconv
// 256 times.
void BuildCp1251Map() {
  if (g_cp1251_built) return;
  g_cp1251_built = true;
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80) {
      g_cp1251[b] = b;
      continue;
    }
    std::string byte(1, static_cast<char>(b));
    try {
      std::string u = Convert(byte, "WINDOWS-1251", "UTF-32LE");
      g_cp1251[b] = static_cast<unsigned char>(u[0]) | static_cast<unsigned char>(u[1]) << 8 |
                    static_cast<unsigned char>(u[2]) << 16;
    } catch (const std::exception&) {
      g_cp1251[b] = -1;  // unassigned
    }
  }
}

int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
  std::string n = name;
  for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (n != "WINDOWS-1251" && n != "CP1251") return XML_STATUS_ERROR;
  BuildCp1251Map();
  for (int b = 0; b < 256; ++b) info->map[b] = g_cp1251[b];
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

void XMLCALL OnStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL OnEnd(void*, const XML_Char* name) {
  if (g_until && std::strcmp(name, g_until) == 0) g_until_seen = true;
}
void XMLCALL OnText(void*, const XML_Char*, int) {}
void XMLCALL OnComment(void*, const XML_Char*) {}
void XMLCALL OnPi(void*, const XML_Char*, const XML_Char*) {}
void XMLCALL OnCdata(void*) {}
void XMLCALL OnXmlDecl(void*, const XML_Char*, const XML_Char*, int) {}

void Setup(const std::map<std::string, std::string>& options) {
  if (auto last_empty = options.find("last-empty"); last_empty != options.end()) {
    if (last_empty->second != "yes") throw std::runtime_error("--last-empty takes yes");
    g_last_empty = true;
  }
  // The buffer grows to what is read: reading as needed takes a few KiB of
  // each file, and 1 MiB of fresh pages would cost it more than its reads.
  if (auto until = options.find("until"); until != options.end()) {
    static std::string name = until->second;
    g_until = name.c_str();
    SetReadInPart();
  }
}

XML_Parser NewParser() {
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUnknownEncodingHandler(parser, UnknownEncoding, nullptr);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  XML_SetCommentHandler(parser, OnComment);
  XML_SetProcessingInstructionHandler(parser, OnPi);
  XML_SetCdataSectionHandler(parser, OnCdata, OnCdata);
  XML_SetXmlDeclHandler(parser, OnXmlDecl);
  return parser;
}

// Bytes [at, at + size) of the file, read as the module reads a piece.
std::size_t ReadPiece(const std::string& path, std::size_t at, std::size_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat stamp;
  fstat(fd, &stamp);
  if (at) lseek(fd, static_cast<off_t>(at), SEEK_SET);
  if (g_buffer.size() < at + size) g_buffer.resize(at + size);
  ssize_t n = read(fd, g_buffer.data() + at, size);
  close(fd);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void RunUntil(const JobFile& file, FileResult& result) {
  XML_Parser parser = NewParser();
  g_until_seen = false;
  std::size_t read = 0, parsed = 0, piece = kFirstPiece;
  bool ended = false, ok = true;
  while (ok && !g_until_seen && !(ended && parsed == read)) {
    if (parsed == read) {
      std::size_t n = ReadPiece(file.path, read, std::min(piece, kChunk - read));
      ended = n < piece;
      read += n;
      piece = read;
    }
    std::size_t step = std::min(kStep, read - parsed);
    void* buffer = XML_GetBuffer(parser, static_cast<int>(step));
    std::memcpy(buffer, g_buffer.data() + parsed, step);
    parsed += step;
    ok = XML_ParseBuffer(parser, static_cast<int>(step), ended && parsed == read) == XML_STATUS_OK;
  }
  XML_ParserFree(parser);
  struct stat stamp;
  for (int i = 0; i < kFurtherRequests; ++i) stat(file.path.c_str(), &stamp);
  if (ok && g_until_seen) result.bytes = read;
}

// The floor as first written: the last buffer empty.
void RunLastEmpty(const JobFile& file, FileResult& result, bool hold) {
  int fd = open(file.path.c_str(), O_RDONLY);
  if (fd < 0) return;
  g_buffer.resize(kChunk);
  XML_Parser parser = NewParser();
  std::uint64_t bytes = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, g_buffer.data(), kChunk);
    if (n < 0) {
      ok = false;
      break;
    }
    bytes += static_cast<std::uint64_t>(n);
    if (XML_Parse(parser, g_buffer.data(), static_cast<int>(n), n == 0) != XML_STATUS_OK) {
      ok = false;
      break;
    }
    if (n == 0) break;
  }
  XML_ParserFree(parser);
  close(fd);
  if (ok) result.bytes = bytes;  // a file that does not parse counts no bytes
  if (hold) NoteHeldMemory();
}

void Run(const JobFile& file, FileResult& result, bool hold) {
  if (g_until) return RunUntil(file, result);
  if (g_last_empty) return RunLastEmpty(file, result, hold);
  int fd = open(file.path.c_str(), O_RDONLY);
  if (fd < 0) return;
  struct stat stamp;
  if (fstat(fd, &stamp) != 0) {
    close(fd);
    return;
  }
  std::uint64_t left = stamp.st_size > 0 ? static_cast<std::uint64_t>(stamp.st_size) : 0;
  XML_Parser parser = NewParser();
  std::uint64_t bytes = 0;
  bool ok = true;
  for (bool last = false; ok && !last;) {
    // At least one byte asked: an empty file still gets its last call.
    const std::size_t want =
        static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(kChunk, left)));
    void* buffer = XML_GetBuffer(parser, static_cast<int>(want));
    ssize_t n = buffer ? read(fd, buffer, want) : -1;
    if (n < 0) {
      ok = false;
      break;
    }
    const auto got = static_cast<std::uint64_t>(n);
    bytes += got;
    left -= std::min(left, got);
    // The file's end reached, or a short read (a file that shrank).
    last = left == 0 || got < want;
    ok = XML_ParseBuffer(parser, static_cast<int>(n), last) == XML_STATUS_OK;
  }
  XML_ParserFree(parser);
  close(fd);
  if (ok) result.bytes = bytes;  // a file that does not parse counts no bytes
  if (hold) NoteHeldMemory();
}

}  // namespace

int main(int argc, char** argv) {
  Tool tool{"expat floor", false, Setup, Run, nullptr};
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--until") tool.name = "expat as needed";
    else if (std::string(argv[i]) == "--last-empty") tool.name = "expat floor, last buffer empty";
  return DriverMain(argc, argv, tool);
}
