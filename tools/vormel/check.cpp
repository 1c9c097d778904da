// vormel check: the settings file reported like a compiler reports a source:
// whether the module can load it, each field with its kind and units, and
// warnings for what will never give a value.
#include <cstdio>
#include <iostream>
#include <map>
#include <regex>
#include <set>

#include "commands.h"
#include "plugin/field.h"
#include "session.h"
#include "settings_reader.h"

namespace vormel::cli {

namespace {

class Report {
 public:
  explicit Report(std::string file) : file_(std::move(file)) {}
  void Note(long line, const std::string& text) { Say(line, 0, "", text); }
  void Warning(long line, const std::string& text) {
    Say(line, 0, "warning: ", text);
    ++warnings_;
  }
  void Error(long line, long column, const std::string& text) {
    Say(line, column, "error: ", text);
    ++errors_;
  }
  int warnings() const { return warnings_; }
  int errors() const { return errors_; }

 private:
  void Say(long line, long column, const char* kind, const std::string& text) {
    std::cout << file_;
    if (line > 0) std::cout << ":" << line;
    if (column > 0) std::cout << ":" << column;
    std::cout << ": " << kind << text << "\n";
  }
  std::string file_;
  int warnings_ = 0;
  int errors_ = 0;
};

const char* NodeKindName(XmlNode::Kind kind) {
  switch (kind) {
    case XmlNode::kElement: return "an element";
    case XmlNode::kText: return "a text";
    case XmlNode::kCData: return "a CDATA section";
    case XmlNode::kComment: return "a comment";
    case XmlNode::kInstruction: return "a processing instruction";
  }
  return "a node";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A name in one letter case, for comparing names as Double Commander does
// (without regard to case): ASCII, Latin-1, Greek and Cyrillic letters are
// lowered; other bytes stay as they are.
std::string FoldCase(const std::string& text) {
  std::string folded;
  for (std::size_t i = 0; i < text.size();) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    char32_t c = byte(i);
    std::size_t length = 1;
    if (c >= 0xC0 && c < 0xE0 && i + 1 < text.size() && (byte(i + 1) & 0xC0) == 0x80) {
      c = ((c & 0x1F) << 6) | (byte(i + 1) & 0x3F);
      length = 2;
    }
    if (c >= 'A' && c <= 'Z') c += 0x20;
    else if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
             (c >= 0x410 && c <= 0x42F))
      c += 0x20;
    else if (c >= 0x400 && c <= 0x40F) c += 0x50;
    if (length == 1) {
      folded += static_cast<char>(c);
    } else {
      folded += static_cast<char>(0xC0 | (c >> 6));
      folded += static_cast<char>(0x80 | (c & 0x3F));
    }
    i += length;
  }
  return folded;
}

// What each field name was first seen as, to find names that repeat.
struct SeenNames {
  std::set<std::string> exact;
  std::map<std::string, std::pair<int, std::string>> folded;  // folded name -> first field, its name
};

// The module's load message as a compiler line: the reason, and the line and
// column when the message gives them.
void ReportLoadFailure(Report& report, const std::string& message) {
  std::string reason = message;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (std::size_t at = reason.find("cannot be used ("); at != std::string::npos) {
    std::size_t colon = reason.find("): ", at);
    if (colon != std::string::npos) reason = reason.substr(colon + 3);
  }
  long line = 0, column = 0;
  std::smatch match;
  static const std::regex kWhere(R"( \(line (\d+), column (\d+)\)$)");
  if (std::regex_search(reason, match, kWhere)) {
    line = std::stol(match[1]);
    column = std::stol(match[2]);
    reason = reason.substr(0, static_cast<std::size_t>(match.position(0)));
  }
  report.Error(line, column, "the module cannot load these settings: " + reason);
}

// One field definition: its kind, what it reads, and what is wrong with it.
void CheckField(Report& report, int index, const XmlNode& node, const std::string& positions,
                const std::vector<Field>& offered, SeenNames& names) {
  std::string head = "field " + std::to_string(index);
  if (node.kind != XmlNode::kElement) {
    report.Warning(node.line,
                   head + " is " + NodeKindName(node.kind) +
                       ", not an element: it takes a field number but has no name and gives no value");
    return;
  }
  auto text = [&](const char* child) -> std::string {
    const XmlNode* element = node.Child(child);
    if (!element) return {};
    std::optional<std::string> value = element->Text();
    if (!value) {
      report.Warning(element->line,
                     head + ": <" + child + "> holds more than one text; the module cannot read it");
      return {};
    }
    return *value;
  };
  std::string name = text("name");
  std::string xpath = text("xpath");
  std::string special = text("special");
  std::string templ = text("template");
  std::string div = text("div");

  // The kind as the module decides it, from the same texts.
  const FieldDefinition field = DefineField({special, xpath, templ, div});
  std::string kind;
  std::string what;
  switch (field.kind) {
    case FieldKind::kEncoding:
      kind = "special 1";
      what = "the file's encoding";
      break;
    case FieldKind::kFirstChild:
    case FieldKind::kChildCount:
      kind = "special " + special;
      what = std::string(field.kind == FieldKind::kFirstChild ? "name of the first child"
                                                              : "number of children") +
             " of " + (xpath.empty() ? "the top element" : xpath);
      break;
    case FieldKind::kTemplate:
      kind = "template";
      what = Quoted(templ) + " for each " + (xpath.empty() ? "?" : xpath) + ", separated by " + Quoted(div);
      break;
    default:
      kind = field.kind == FieldKind::kStarred ? "starred" : "plain";
      what = xpath.empty() ? "the top element's own text" : xpath;
      break;
  }
  const bool starred = field.kind == FieldKind::kStarred;
  std::string line = head + " " + (name.empty() ? "(no name)" : Quoted(name)) + ": " + kind + ", " + what;
  if (index < static_cast<int>(offered.size()) && !offered[static_cast<std::size_t>(index)].unit_list.empty())
    line += ", units " + offered[static_cast<std::size_t>(index)].unit_list;
  report.Note(node.line, line);

  if (name.empty())
    report.Warning(node.line, head + " has no name: the file manager lists it with an empty name");
  else if (!names.exact.insert(name).second)
    report.Warning(node.line, head + ": another field is named " + Quoted(name) + " too");
  else if (auto [first, added] = names.folded.try_emplace(FoldCase(name), index, name); !added)
    report.Warning(node.line,
                   head + " " + Quoted(name) + " differs from field " + std::to_string(first->second.first) +
                       " " + Quoted(first->second.second) +
                       " only in letter case: Double Commander matches column names without regard to "
                       "case, so both its columns show field " +
                       std::to_string(first->second.first));
  if (std::size_t bad = name.find_first_of("{[]"); bad != std::string::npos)
    report.Warning(node.line,
                   head + ": the name holds \"" + name.substr(bad, 1) +
                       "\", so Double Commander cannot show it in a column ([Plugin(Vormel).NAME{}] "
                       "ends the name at \"{\" and the column at \"]\")");
  if (!special.empty() && !IsSpecial(field.kind))
    report.Warning(node.Child("special")->line,
                   head + ": special " + Quoted(special) +
                       " is none of 1, 2, 3: it reads as a plain field and cannot be edited");
  if (kind == "template" && xpath.empty())
    report.Warning(node.line, head + ": a template without <xpath> never gives a value");
  if (kind == "plain" && xpath.empty())
    report.Warning(node.line,
                   head + ": no <xpath>: it reads the top element's own text and cannot be edited");
  if (starred) {
    std::size_t first = xpath.find('*');
    if (xpath.find('*', first + 1) != std::string::npos)
      report.Warning(node.line,
                     head +
                         ": only the first \"*\" marks repeated items; a later one is part of a name, so " +
                         Quoted(xpath) + " never gives a value");
    if (xpath.size() == first + 1)
      report.Warning(node.line, head + ": nothing follows \"*\": the field reads the container, not an item");
    if (positions.empty())
      report.Warning(
          node.line,
          head + ": <positions> is empty, so the file manager offers no units: only the first item shows");
  }
}

}  // namespace

int RunCheck(const Options& options) {
  AllowOnly(options, {});
  if (options.words.size() > 1) throw UsageError("check takes one settings file");
  if (!options.words.empty() && options.settings)
    throw UsageError("give the settings file either as FILE or with --settings");
  std::optional<std::filesystem::path> settings = options.settings;
  if (!options.words.empty()) settings = options.words[0];

  std::unique_ptr<Module> module;
  std::filesystem::path file;
  if (settings) {
    module = OpenModule(options, settings);
    file = *settings;
  } else {
    module = OpenModule(options, std::nullopt);
    file = module->settings_file();
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
      std::cout << file.string() << ": error: no settings file beside the module, so it offers no fields "
                << "(name one: vormel check FILE)\n";
      return kExitFailed;
    }
  }
  Report report(file.string());
  if (!module->load_messages().empty()) {
    ReportLoadFailure(report, module->load_messages());
    return kExitFailed;
  }
  std::vector<Field> offered = module->Fields();

  XmlRead read = ReadXmlFile(file.string());
  if (!read.ok) {
    report.Note(read.line, "the module loads these settings, but this command cannot read them itself (" +
                               read.error + "); the fields as the module offers them:");
    for (const auto& field : offered)
      report.Note(0, "field " + std::to_string(field.index) + " " + Quoted(field.name) +
                         (field.unit_list.empty() ? "" : ", units " + field.unit_list));
    return kExitOk;
  }
  const XmlNode* top = nullptr;
  for (const auto& node : read.top)
    if (node.kind == XmlNode::kElement && node.name == "wdx_Vormel") {
      top = &node;
      break;
    }
  if (!top) {
    std::string found;
    for (const auto& node : read.top)
      if (node.kind == XmlNode::kElement) found = node.name;
    report.Error(1, 0,
                 "the top element is " + Quoted(found) +
                     ", not \"wdx_Vormel\" (letter case counts): the module offers no fields");
    return kExitFailed;
  }
  const XmlNode* settings_node = top->Child("settings");
  if (!settings_node) {
    report.Warning(top->line, "no <settings> element: the module offers no fields");
    std::cout << report.warnings() << " warning" << (report.warnings() == 1 ? "" : "s") << "\n";
    return kExitOk;
  }
  const XmlNode* root = settings_node->Child("RootNode");
  std::optional<std::string> root_name = root ? root->Text() : std::string();
  if (!root_name || root_name->empty())
    report.Warning(root ? root->line : settings_node->line,
                   "<RootNode> is empty: no file has a top element by that name, so no field gives a value");
  else report.Note(root->line, "files whose top element is " + Quoted(*root_name));
  const XmlNode* positions_node = settings_node->Child("positions");
  std::optional<std::string> positions = positions_node ? positions_node->Text() : std::string();
  if (!positions) {
    report.Warning(positions_node->line, "<positions> holds more than one text; the module cannot read it");
    positions = std::string();
  }
  const XmlNode* fields = settings_node->Child("fields");
  if (!fields || fields->children.empty()) {
    report.Warning(fields ? fields->line : settings_node->line, "no field definitions in <fields>");
  } else {
    SeenNames names;
    for (std::size_t i = 0; i < fields->children.size(); ++i)
      CheckField(report, static_cast<int>(i), fields->children[i], *positions, offered, names);
    if (offered.size() != fields->children.size())
      report.Warning(fields->line, "the module offers " + std::to_string(offered.size()) +
                                       " fields, the file defines " +
                                       std::to_string(fields->children.size()));
  }
  std::cout << offered.size() << " field" << (offered.size() == 1 ? "" : "s") << ", " << report.warnings()
            << " warning" << (report.warnings() == 1 ? "" : "s") << "\n";
  return kExitOk;
}

}  // namespace vormel::cli
