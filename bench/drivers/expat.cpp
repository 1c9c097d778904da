// The expat floor: a bare expat pass over each file with empty handlers for
// what a tree is built from (elements with their attributes, text, CDATA,
// comments, processing instructions, the declaration), read in 1 MiB chunks
// and fed as they come (the component feeds the same chunks). Any DOM built
// on expat does at least this: with a handler set, expat also turns every
// name, attribute and text into UTF-8 for it, which for windows-1251 and
// UTF-16 is a real part of the work. It computes no field: only that each
// file parses, and its byte count, are checked. For windows-1251 it is given
// expat's map of that encoding, as an expat-based loader must.
#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "job.h"

namespace {

using namespace vormel::bench;

constexpr std::size_t kChunk = 1 << 20;
std::vector<char> g_buffer;
int g_cp1251[256];

// windows-1251, byte by byte, as iconv reads it.
void BuildCp1251Map() {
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
  for (int b = 0; b < 256; ++b) info->map[b] = g_cp1251[b];
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

void XMLCALL OnStart(void*, const XML_Char*, const XML_Char**) {}
void XMLCALL OnEnd(void*, const XML_Char*) {}
void XMLCALL OnText(void*, const XML_Char*, int) {}
void XMLCALL OnComment(void*, const XML_Char*) {}
void XMLCALL OnPi(void*, const XML_Char*, const XML_Char*) {}
void XMLCALL OnCdata(void*) {}
void XMLCALL OnXmlDecl(void*, const XML_Char*, const XML_Char*, int) {}

void Setup(const std::map<std::string, std::string>&) {
  g_buffer.resize(kChunk);
  BuildCp1251Map();
}

void Run(const JobFile& file, FileResult& result, bool hold) {
  int fd = open(file.path.c_str(), O_RDONLY);
  if (fd < 0) return;
  XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUnknownEncodingHandler(parser, UnknownEncoding, nullptr);
  XML_SetElementHandler(parser, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser, OnText);
  XML_SetCommentHandler(parser, OnComment);
  XML_SetProcessingInstructionHandler(parser, OnPi);
  XML_SetCdataSectionHandler(parser, OnCdata, OnCdata);
  XML_SetXmlDeclHandler(parser, OnXmlDecl);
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

}  // namespace

int main(int argc, char** argv) {
  Tool tool{"expat floor", false, Setup, Run, nullptr};
  return DriverMain(argc, argv, tool);
}
