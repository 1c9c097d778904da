// The host's requests and the helpers every system shares; loading and
// unloading are in host_posix.cpp and host_win.cpp.
#include "host.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vormel::testing {

// Binary mode writes the bytes unchanged, with no line-ending translation on Windows, and
// overwrites any file of that name already in the folder.
std::string Host::WriteFile(const std::string& name, const std::string& bytes) const {
  std::filesystem::path path = folder_ / name;
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return path.string();
}

// Reads the whole file through its stream buffer in binary mode, so the returned string holds
// exactly the file's bytes.
std::string Host::ReadFile(const std::string& full_name) const {
  std::ifstream in(full_name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

Host::Field Host::SupportedField(int index, int maxlen) {
  // Both buffers start filled with 0x7F rather than zeros, so only a zero byte the module writes
  // ends the name or units that c_str() reads below.
  std::string name(static_cast<std::size_t>(maxlen), '\x7F');
  std::string units(static_cast<std::size_t>(maxlen), '\x7F');
  int type = supported_field(index, name.data(), units.data(), maxlen);
  // A type of zero or less comes back with empty name and units, and the buffers are not read.
  if (type <= 0) return {type, {}, {}};
  return {type, FromHost(name.c_str()), FromHost(units.c_str())};
}

Host::Answer Host::Value(const std::string& file, int field, int unit, int maxlen, int flags) {
  // The exports take a non-const char*, so the file name is passed through a local copy.
  std::string name = file;
  // The buffer has eight spare bytes and never fewer than eight, even for a zero or negative
  // maxlen, so the memcpy of the number stays inside it; maxlen -1 gives an 8-byte buffer. The
  // module is still told maxlen.
  std::string buffer(static_cast<std::size_t>(std::max(maxlen, 0)) + 8, '\x7F');
  Answer answer{get_value(name.data(), field, unit, buffer.data(), maxlen, flags), {}};
  // Result 8 reads text up to the first zero byte; result 1 reads the first sizeof(int) bytes as
  // the number. Any other code leaves both empty.
  if (answer.code == 8) answer.text = FromHost(buffer.c_str());
  if (answer.code == 1) std::memcpy(&answer.number, buffer.data(), sizeof answer.number);
  return answer;
}

int Host::Set(const std::string& file, int field, int unit, const char* value, int flags, int type) {
  std::string name = file;
  // A null value stays a null pointer rather than becoming an empty string; only a real value goes
  // through ValueToHost.
  std::string text = value ? ValueToHost(value) : "";
  return set_value(name.data(), field, unit, type, value ? text.data() : nullptr, flags);
}

std::string SettingsWith(const std::string& root, const std::vector<FieldDef>& fields,
                         const std::string& positions) {
  // Parts are joined unescaped, so markup in root, positions or the field members goes into the
  // settings as is.
  std::string out = "<wdx_Vormel><settings><RootNode>" + root + "</RootNode><positions>" + positions +
                    "</positions><fields>";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Field names come from the index: two definitions give f0 and f1.
    out += "<field><name>f" + std::to_string(i) + "</name>";
    auto add = [&](const char* tag, const char* text) {
      if (text) out += std::string("<") + tag + ">" + text + "</" + tag + ">";
    };
    add("xpath", fields[i].xpath);
    add("special", fields[i].special);
    add("template", fields[i].templ);
    add("div", fields[i].div);
    out += "</field>";
  }
  return out + "</fields></settings></wdx_Vormel>";
}

std::string WithReading(std::string settings, const char* reading) {
  // Every existing reading element is removed first, so the result never holds two.
  for (std::size_t at; (at = settings.find("<reading>")) != std::string::npos;) {
    std::size_t end = settings.find("</reading>", at);
    // A <reading> with no closing tag ends the removal and stays in the text.
    if (end == std::string::npos) break;
    settings.erase(at, end + std::strlen("</reading>") - at);
  }
  if (!reading) return settings;
  std::size_t top = settings.find("<wdx_Vormel");
  // Searching from the root's start tag skips any "<settings>" text before it; without that tag
  // the search starts at 0.
  std::size_t at = settings.find("<settings>", top == std::string::npos ? 0 : top);
  // Without a settings element the text comes back with readings removed and none added.
  if (at == std::string::npos) return settings;
  at += std::strlen("<settings>");
  return settings.substr(0, at) + "<reading>" + reading + "</reading>" + settings.substr(at);
}

int Host::EndBatch() { return set_value(nullptr, -1, 0, 8, nullptr, 0); }

namespace {

struct TreeBuilder {
  // One child list for each open element, plus the first list for the document level that
  // ParsedTree joins; heads holds the start-tag text of each open element.
  std::vector<std::vector<std::string>> children{1};
  std::vector<std::string> heads;
  std::string text;

  void FlushText() {
    // Whitespace-only text is dropped; other text is quoted.
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) children.back().push_back('"' + text + '"');
    text.clear();
  }
  static std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : " ") + part;
    return out;
  }
  static TreeBuilder& Of(void* data) { return *static_cast<TreeBuilder*>(data); }

  static void Start(void* data, const XML_Char* name, const XML_Char** attrs) {
    TreeBuilder& b = Of(data);
    b.FlushText();
    std::string head = name;
    // attrs alternates names and values up to a null, giving heads such as r[a=1,b=2].
    for (int i = 0; attrs[i]; i += 2) head += std::string(i ? "," : "[") + attrs[i] + "=" + attrs[i + 1];
    if (attrs[0]) head += "]";
    b.heads.push_back(head);
    b.children.emplace_back();
  }
  static void End(void* data, const XML_Char*) {
    TreeBuilder& b = Of(data);
    b.FlushText();
    std::string node = b.heads.back();
    // Braces appear only when the element has children; the finished node then joins its parent's
    // list.
    if (!b.children.back().empty()) node += "{" + Join(b.children.back()) + "}";
    b.heads.pop_back();
    b.children.pop_back();
    b.children.back().push_back(node);
  }
  static void Text(void* data, const XML_Char* s, int len) {
    // Expat may deliver one text in several pieces, so they are collected until the next event
    // flushes them.
    Of(data).text.append(s, static_cast<std::size_t>(len));
  }
  static void StartCData(void* data) { Of(data).FlushText(); }
  static void EndCData(void* data) {
    TreeBuilder& b = Of(data);
    // Section text is kept unquoted, even when it is only whitespace.
    b.children.back().push_back("<![CDATA[" + b.text + "]]>");
    b.text.clear();
  }
  static void Comment(void* data, const XML_Char* s) {
    Of(data).FlushText();
    Of(data).children.back().push_back(std::string("<!--") + s + "-->");
  }
  static void Pi(void* data, const XML_Char* target, const XML_Char* pi_data) {
    Of(data).FlushText();
    Of(data).children.back().push_back(std::string("<?") + target + (*pi_data ? " " : "") + pi_data + "?>");
  }
};

}  // namespace

std::string Utf16Le(const std::string& latin1, bool bom) {
  // Each Latin-1 byte is followed by a zero byte, because Latin-1 code points match the first 256
  // UTF-16 units; "A" with a mark gives FF FE 41 00.
  std::string out = bom ? "\xFF\xFE" : "";
  for (char c : latin1) {
    out += c;
    out += '\0';
  }
  return out;
}

std::string EntityChainDocument(int count, bool in_attribute, bool through_parameter_entity) {
  std::string declarations;
  // Inside a parameter entity's text the references are written as
  // character references, so that they stand in the declarations it holds.
  const char* amp = through_parameter_entity ? "&#38;" : "&";
  for (int i = 0; i < count; ++i) {
    declarations += "<!ENTITY e" + std::to_string(i) + " '";
    // The last entity holds "end"; count 2 gives e0 as '&e1;' and e1 as 'end'.
    declarations += i + 1 < count ? amp + ("e" + std::to_string(i + 1) + ";") : std::string("end");
    declarations += "'>";
  }
  // The declarations go inside the parameter entity d, and "%d;" expands them within the subset.
  std::string subset = through_parameter_entity ? "<!ENTITY % d \"" + declarations + "\"> %d;" : declarations;
  return "<!DOCTYPE r [" + subset + "]>" +
         (in_attribute ? "<r v=\"&e0;\"><title>t</title></r>" : "<r><title>&e0;</title></r>");
}

std::string ParameterEntityChainDocument(int count) {
  std::string subset;
  // Declared from last to first; each text refers to the next through "&#37;", a character
  // reference for the percent sign, and count 1 gives p0 an empty text.
  for (int i = count - 1; i >= 0; --i) {
    subset += "<!ENTITY % p" + std::to_string(i) + " \"";
    if (i + 1 < count) subset += "&#37;p" + std::to_string(i + 1) + ";";
    subset += "\">";
  }
  return "<!DOCTYPE r [" + subset + " %p0;]><r><title>t</title></r>";
}

std::string EntityBuiltAttributeDocument(std::size_t value_size) {
  const std::size_t kPiece = 1024, kPieces = 32;
  std::string doc = "<!DOCTYPE r [<!ENTITY a \"" + std::string(kPiece, 'x') + "\"><!ENTITY b \"";
  for (std::size_t i = 0; i < kPieces; ++i) doc += "&a;";
  doc += "\">]><r v=\"";
  // Each reference to b adds 32 KB, so the value size is rounded down to whole 32 KB steps: 100000
  // gives three references and 98304 bytes.
  for (std::size_t i = 0; i < value_size / (kPiece * kPieces); ++i) doc += "&b;";
  return doc + "\"><title>t</title></r>";
}

void Host::PrepareFolder(const Options& options) {
  module_file_ = (folder_ / std::filesystem::path(VORMEL_MODULE_PATH).filename()).string();
  // The copy keeps the module's own file name; copy_file with default options throws if that name
  // already exists in the folder.
  std::filesystem::copy_file(VORMEL_MODULE_PATH, module_file_);
  // A settings folder takes precedence over settings bytes.
  if (options.settings_is_folder) {
    std::filesystem::create_directory(folder_ / "Vormel.xml");
  } else if (options.settings) {
    WriteFile("Vormel.xml", *options.settings);
  }
}

std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Sorting removes any dependence on the order of the directory iteration.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ParsedTree(const std::string& bytes) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  TreeBuilder builder;
  XML_SetUserData(parser, &builder);
  XML_SetElementHandler(parser, TreeBuilder::Start, TreeBuilder::End);
  XML_SetCharacterDataHandler(parser, TreeBuilder::Text);
  XML_SetCdataSectionHandler(parser, TreeBuilder::StartCData, TreeBuilder::EndCData);
  XML_SetCommentHandler(parser, TreeBuilder::Comment);
  XML_SetProcessingInstructionHandler(parser, TreeBuilder::Pi);
  std::string result;
  // The whole text is parsed in one final call; on an error the partial tree is dropped, and the
  // parser is freed on both paths.
  if (XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_ERROR) {
    result = std::string("error: ") + XML_ErrorString(XML_GetErrorCode(parser));
  } else {
    result = TreeBuilder::Join(builder.children.front());
  }
  XML_ParserFree(parser);
  return result;
}

}  // namespace vormel::testing
