// Scenarios only a Windows host has: the calling thread's code page, file
// names in the system code page, attributes kept by a write-back, a
// settings file that makes the loader refuse the module, and an unload
// while another thread is inside a call.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host.h"
#include "thread_locale_win.h"

namespace vormel::testing {
namespace {

// The answer's raw bytes, as the module wrote them for the host.
struct Raw {
  int code;
  std::string bytes;
};

Raw RawValue(Host& host, const std::string& file, int field) {
  std::string name = file;
  char buffer[256] = {};
  int code = host.get_value(name.data(), field, 0, buffer, sizeof buffer, 0);
  return {code, buffer};
}

// "Привет" in windows-1251, as the target file holds it.
const char kPrivet1251[] = "\xCF\xF0\xE8\xE2\xE5\xF2";

// A windows-1251 file, read with the thread's code page set to Cyrillic and
// to Western: the text in the thread's code page, or the substitutes of the
// system's conversion; a path naming a Cyrillic element finds it only when
// the thread's code page holds its name.
TEST(WindowsCodePages, ThreadCodePageDecidesTextsAndNames) {
  const std::string privet_utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  // Field 0: an element of a Latin name; field 1: the element "имя" (name).
  Host host(SettingsWith("r", {{.xpath = "a"}, {.xpath = "\xD0\xB8\xD0\xBC\xD1\x8F"}, {.special = "1"}}));
  std::string file =
      host.WriteFile("ru.xml", std::string("<?xml version=\"1.0\" encoding=\"windows-1251\"?>") + "<r><a>" +
                                   kPrivet1251 + "</a><\xE8\xEC\xFF>" + kPrivet1251 + "</\xE8\xEC\xFF></r>");
  struct Case {
    const char* what;
    LANGID language;
    Raw a, name, encoding;
  };
  const std::vector<Case> cases = {
      {"Cyrillic (1251)",
       MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA),
       {8, kPrivet1251},
       {8, kPrivet1251},
       {8, "windows-1251"}},
      {"Western (1252)",
       MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
       {8, "??????"},
       {-3, ""},
       {8, "windows-1251"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreadLocale locale(c.language);
    for (auto [field, expected] : {std::pair{0, c.a}, std::pair{1, c.name}, std::pair{2, c.encoding}}) {
      SCOPED_TRACE(field);
      Raw got = RawValue(host, file, field);
      EXPECT_EQ(got.code, expected.code);
      EXPECT_EQ(got.bytes, expected.bytes);
    }
  }
  // The host's view of the Cyrillic answer, back in UTF-8.
  ThreadLocale cyrillic(MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA));
  EXPECT_EQ(host.Value(file, 0), (Host::Answer{8, privet_utf8}));
}

// The first of these names whose every character the system code page
// holds, in that code page.
std::string NonAsciiName() {
  for (const wchar_t* wide : {L"Gr\u00F6\u00DFe \u00E9t\u00E9.xml",
                              L"\u041F\u0440\u0438\u0432\u0435\u0442.xml", L"\u65E5\u672C\u8A9E.xml"}) {
    char name[MAX_PATH];
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, name, sizeof name, nullptr, &lossy);
    if (n > 0 && !lossy) return name;
  }
  return {};
}

// A file whose name holds characters of the system code page is read and
// written back under that name, and no other file appears.
TEST(WindowsFileNames, NonAsciiNameInTheSystemCodePage) {
  std::string name = NonAsciiName();
  ASSERT_FALSE(name.empty()) << "the system code page holds none of the names";
  ASSERT_TRUE(
      std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
  Host host(SettingsWith("r", {{.xpath = "a"}}));
  // The file is made through the system's 8-bit calls, as the host sees it.
  std::string full = host.folder().string() + "\\" + name;
  HANDLE h = CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD wrote = 0;
  WriteFile(h, "<r><a>1</a></r>", 15, &wrote, nullptr);
  CloseHandle(h);

  EXPECT_EQ(host.Value(full, 0), (Host::Answer{8, "1"}));
  EXPECT_EQ(host.Set(full, 0, 0, "2", 2), 0);
  Host again(SettingsWith("r", {{.xpath = "a"}}));
  EXPECT_EQ(again.Value(full, 0), (Host::Answer{8, "2"}));
  std::vector<std::string> entries;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((host.folder().string() + "\\*.xml").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  do entries.push_back(found.cFileName);
  while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(entries.begin(), entries.end());
  std::vector<std::string> expected = {"Vormel.xml", name};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries, expected);
}

// A file whose name the system code page cannot hold reaches the host only
// as its substitute ("?"), which names no file: -2, and nothing is written.
TEST(WindowsFileNames, NameTheCodePageCannotHoldAnswersMinusTwo) {
  Host host(SettingsWith("r", {{.xpath = "a"}}));
  // Characters no single-byte code page has together.
  std::wstring wide = host.folder().wstring() + L"\\\u65E5\u0416\u00E9\u05D0.xml";
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD wrote = 0;
  WriteFile(h, "<r><a>1</a></r>", 15, &wrote, nullptr);
  CloseHandle(h);
  char name[MAX_PATH * 2];
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, name, sizeof name, nullptr, nullptr);
  EXPECT_EQ(host.Value(name, 0), (Host::Answer{-2, ""}));
  EXPECT_EQ(host.Set(name, 0, 0, "2", 2), -2);
  EXPECT_EQ(host.EndBatch(), -2);
  std::ifstream in(std::filesystem::path(wide), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<r><a>1</a></r>");
}

// A write-back keeps the attributes of the file it replaces.
TEST(WindowsWriteBack, KeepsAttributes) {
  Host host(SettingsWith("r", {{.xpath = "a"}}));
  std::string file = host.WriteFile("a.xml", "<r><a>1</a></r>");
  DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), attributes));
  EXPECT_EQ(host.Set(file, 0, 0, "2", 2), 0);
  EXPECT_EQ(ParsedTree(host.ReadFile(file)), "r{a{\"2\"}}");
  EXPECT_EQ(GetFileAttributesA(file.c_str()) & (attributes | FILE_ATTRIBUTE_READONLY), attributes);
}

// A write-back removes the temporaries of its file that this user's writers
// abandoned more than an hour ago (.NAME.vormel-XXXXXX), and keeps one a
// writer holds open, a young one, a kept copy and another file's.
TEST(WindowsWriteBack, RemovesOnlyAbandonedTemporaries) {
  Host host(SettingsWith("r", {{.xpath = "a"}}));
  std::string file = host.WriteFile("a.xml", "<r><a>1</a></r>");
  struct Entry {
    const char* name;
    bool old;
    bool kept;
  };
  const std::vector<Entry> entries = {
      {".a.xml.vormel-Ab12yZ", true, false}, {".a.xml.vormel-held01", true, true},
      {".a.xml.vormel-young1", false, true}, {".a.xml.vormel-copy-Ab12yZ", true, true},
      {".b.xml.vormel-Ab12yZ", true, true},
  };
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER two_hours_ago{{now.dwLowDateTime, now.dwHighDateTime}};
  two_hours_ago.QuadPart -= 2ull * 3600 * 10'000'000;
  const FILETIME old_time{two_hours_ago.LowPart, two_hours_ago.HighPart};
  for (const Entry& entry : entries) {
    std::string path = host.WriteFile(entry.name, "left behind");
    if (!entry.old) continue;
    HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old_time));
    CloseHandle(h);
  }
  // Held as a writer holds its temporary: open, shared with no one.
  HANDLE held = CreateFileA((host.folder() / ".a.xml.vormel-held01").string().c_str(), GENERIC_WRITE, 0,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(host.Set(file, 0, 0, "2", 2), 0);
  CloseHandle(held);
  EXPECT_EQ(host.ReadFile(file), "<r><a>2</a></r>\r\n");
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(std::filesystem::exists(host.folder() / entry.name), entry.kept);
  }
}

// Through a symbolic link the file it points to is followed and written: a
// link's own time and size never make the file look changed.
TEST(WindowsWriteBack, FollowsAndWritesThroughASymbolicLink) {
  Host host(SettingsWith("r", {{.xpath = "a"}, {.xpath = "b"}}));
  std::string file = host.WriteFile("a.xml", "<r><a>1</a><b>x</b></r>");
  std::string link = (host.folder() / "link.xml").string();
  std::error_code error;
  std::filesystem::create_symlink("a.xml", link, error);
  if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
  EXPECT_EQ(host.Value(link, 0), (Host::Answer{8, "1"}));
  EXPECT_EQ(host.Set(link, 0, 0, "2"), 0);
  EXPECT_EQ(host.Set(link, 1, 0, "y", 2), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(host.ReadFile(file), "<r><a>2</a><b>y</b></r>\r\n");
  host.WriteFile("a.xml", "<r><a>33</a><b>y</b></r>");
  EXPECT_EQ(host.Value(link, 0), (Host::Answer{8, "33"}));
}

// Settings that cannot be parsed: the loader refuses the module after its
// message, which names the kind of error, the module file and the parser's
// reason; loading again with mended settings works.
TEST(WindowsLoad, BrokenSettingsRefuseTheLoadWithAMessage) {
  for (const char* broken : {"<wdx_Vormel><settings>", "", "<wdx_Vormel>&undefined;</wdx_Vormel>"}) {
    SCOPED_TRACE(broken);
    Host host(std::string{broken});
    EXPECT_FALSE(host.loaded());
    EXPECT_EQ(host.get_value, nullptr);
    const std::string& message = host.load_messages();
    EXPECT_NE(message.find("XML document error"), std::string::npos) << message;
    EXPECT_NE(message.find(host.module_file()), std::string::npos) << message;
    EXPECT_NE(message.find("line"), std::string::npos) << message;
  }
  Host mended(SettingsWith("r", {{.xpath = "a"}}));
  EXPECT_TRUE(mended.loaded());
  EXPECT_EQ(mended.load_messages(), "");
  EXPECT_EQ(mended.SupportedField(0).name, "f0");
}

// A call on a big file, on a thread of its own.
struct CallOnBigFile {
  Host* host;
  std::string file;
  std::atomic<bool> started{false}, done{false};
  static DWORD WINAPI Run(void* data) {
    auto* call = static_cast<CallOnBigFile*>(data);
    call->started = true;
    std::string name = call->file;
    char buffer[64];
    call->host->get_value(name.data(), 0, 0, buffer, sizeof buffer, 0);
    call->done = true;
    return 0;
  }
};

// Ends the process when the unload has not returned within 5 s. A thread
// function of the system's calling convention (a lambda converts to none on
// 32-bit Windows).
struct Watchdog {
  std::atomic<bool> running{false}, unloaded{false};
  static DWORD WINAPI Run(void* data) {
    auto* watch = static_cast<Watchdog*>(data);
    watch->running = true;
    for (int waited = 0; waited < 5000; waited += 10) {
      if (watch->unloaded) return 0;
      Sleep(10);
    }
    std::fprintf(stderr, "FreeLibrary did not return within 5 s: the unload waits for the call\n");
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return 1;
  }
};

// The host unloads the module (DLL_PROCESS_DETACH from FreeLibrary) while
// another thread is inside a call on a big file. The unload must not wait
// for that call, which may be blocked on a hung network share, nor tear
// down what it uses: the call's thread is held still first, as the
// module's code is gone after the unload. An unload that waits for the
// lock would never end; the test ends the process after 5 s instead.
TEST(WindowsUnload, WhileAnotherThreadIsInACall) {
  std::string text = "<r><items>";
  for (int i = 0; i < 500'000; ++i) text += "<item><v>" + std::to_string(i) + "</v></item>";
  text += "</items></r>";
  Host host(SettingsWith("r", {{.xpath = "items", .special = "3"}}));
  CallOnBigFile call{&host, host.WriteFile("big.xml", text)};
  HANDLE thread = CreateThread(nullptr, 0, CallOnBigFile::Run, &call, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  while (!call.started) Sleep(1);
  Sleep(50);
  ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));
  ASSERT_FALSE(call.done) << "the call ended before the unload: the file is too small for this machine";

  // The watchdog runs before the unload starts: a thread that starts later
  // would wait for the loader's lock, which an unload holds.
  Watchdog watch;
  HANDLE watchdog = CreateThread(nullptr, 0, Watchdog::Run, &watch, 0, nullptr);
  ASSERT_NE(watchdog, nullptr);
  while (!watch.running) Sleep(1);
  host.Unload();
  watch.unloaded = true;
  WaitForSingleObject(watchdog, INFINITE);
  CloseHandle(watchdog);
  // The call's thread stays held; the process ending takes it.
  EXPECT_FALSE(call.done);
  CloseHandle(thread);
}

}  // namespace
}  // namespace vormel::testing
