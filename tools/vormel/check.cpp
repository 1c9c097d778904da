// vormel check: the settings file reported like a compiler reports a source:
// whether the module can load it, each field with its kind and units, and
// warnings for what will never give a value.
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "commands.h"
#include "plugin/field.h"
#include "session.h"
#include "xmldom/xmldom.h"
#include "xmlpath/XMLShared.h"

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

using xmldom::Node;
using xmldom::NodeKind;

const char* NodeKindName(NodeKind kind) {
  switch (kind) {
    case NodeKind::kElement: return "an element";
    case NodeKind::kText: return "a text";
    case NodeKind::kCData: return "a CDATA section";
    case NodeKind::kComment: return "a comment";
    case NodeKind::kProcessingInstruction: return "a processing instruction";
    default: return "a node";
  }
}

// The line a node of the settings stands on; 0 when it has none.
long LineOf(const Node* node) { return node->OwnerDocument().PlaceOf(node).line; }

// The first child element named exactly `name`, or null.
Node* Child(Node* parent, const std::string& name) {
  for (Node* child = parent->FirstChild(); child; child = child->NextSibling())
    if (child->Kind() == NodeKind::kElement && child->Name() == name) return child;
  return nullptr;
}

// The text an element holds: "" when it has no children, nothing when it
// holds more than one text.
std::optional<std::string> TextOf(Node* element) {
  if (!element->HasChildNodes()) return std::string();
  try {
    return std::string(element->Text());
  } catch (const xmldom::Error& error) {
    if (error.code() != xmldom::ErrorCode::kNotSingleText) throw;
    return std::nullopt;
  }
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

// Why the module cannot load the settings, found by reading them as it
// does: the document, its top element and the text of "RootNode".
std::optional<xmldom::Error> LoadFailure(const std::string& file) {
  try {
    std::shared_ptr<xmldom::Document> document = xmldom::Document::FromFile(file);
    if (Node* top = FindTopNode(*document, "wdx_Vormel"))
      if (Node* settings = top->FindChild("settings"))
        if (Node* root = settings->FindChild("RootNode")) root->Text();
  } catch (const xmldom::Error& error) {
    return error;
  }
  return std::nullopt;
}

// The module's refusal as a compiler line: the reason with its line and
// column, or the module's own message when this build reads the settings
// well (a module of another build).
void ReportLoadFailure(Report& report, const std::string& file, const std::string& message) {
  if (std::optional<xmldom::Error> failure = LoadFailure(file)) {
    report.Error(failure->line(), failure->column(),
                 "the module cannot load these settings: " + failure->reason());
    return;
  }
  std::string said = message;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  report.Error(0, 0, "the module cannot load these settings: " + said);
}

// One field definition: its kind, what it reads, and what is wrong with it.
void CheckField(Report& report, int index, Node* field, const std::string& positions,
                const std::vector<Field>& offered, SeenNames& names) {
  std::string head = "field " + std::to_string(index);
  const long field_line = LineOf(field);
  if (field->Kind() != NodeKind::kElement) {
    report.Warning(field_line,
                   head + " is " + NodeKindName(field->Kind()) +
                       ", not an element: it takes a field number but has no name and gives no value");
    return;
  }
  auto text = [&](const char* child) -> std::string {
    Node* element = Child(field, child);
    if (!element) return {};
    std::optional<std::string> value = TextOf(element);
    if (!value) {
      report.Warning(LineOf(element),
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
  const FieldDefinition definition = DefineField({special, xpath, templ, div});
  std::string kind;
  std::string what;
  switch (definition.kind) {
    case FieldKind::kEncoding:
      kind = "special 1";
      what = "the file's encoding";
      break;
    case FieldKind::kFirstChild:
    case FieldKind::kChildCount:
      kind = "special " + special;
      what = std::string(definition.kind == FieldKind::kFirstChild ? "name of the first child"
                                                                   : "number of children") +
             " of " + (xpath.empty() ? "the top element" : xpath);
      break;
    case FieldKind::kTemplate:
      kind = "template";
      what = Quoted(templ) + " for each " + (xpath.empty() ? "?" : xpath) + ", separated by " + Quoted(div);
      break;
    default:
      kind = definition.kind == FieldKind::kStarred ? "starred" : "plain";
      what = xpath.empty() ? "the top element's own text" : xpath;
      break;
  }
  const bool starred = definition.kind == FieldKind::kStarred;
  std::string line = head + " " + (name.empty() ? "(no name)" : Quoted(name)) + ": " + kind + ", " + what;
  if (index < static_cast<int>(offered.size()) && !offered[static_cast<std::size_t>(index)].unit_list.empty())
    line += ", units " + offered[static_cast<std::size_t>(index)].unit_list;
  report.Note(field_line, line);

  if (name.empty())
    report.Warning(field_line, head + " has no name: the file manager lists it with an empty name");
  else if (!names.exact.insert(name).second)
    report.Warning(field_line, head + ": another field is named " + Quoted(name) + " too");
  else if (auto [first, added] = names.folded.try_emplace(FoldCase(name), index, name); !added)
    report.Warning(field_line,
                   head + " " + Quoted(name) + " differs from field " + std::to_string(first->second.first) +
                       " " + Quoted(first->second.second) +
                       " only in letter case: Double Commander matches column names without regard to "
                       "case, so both its columns show field " +
                       std::to_string(first->second.first));
  if (std::size_t bad = name.find_first_of("{[]"); bad != std::string::npos)
    report.Warning(field_line,
                   head + ": the name holds \"" + name.substr(bad, 1) +
                       "\", so Double Commander cannot show it in a column ([Plugin(Vormel).NAME{}] "
                       "ends the name at \"{\" and the column at \"]\")");
  if (!special.empty() && !IsSpecial(definition.kind))
    report.Warning(LineOf(Child(field, "special")),
                   head + ": special " + Quoted(special) +
                       " is none of 1, 2, 3: it reads as a plain field and cannot be edited");
  if (kind == "template" && xpath.empty())
    report.Warning(field_line, head + ": a template without <xpath> never gives a value");
  if (kind == "plain" && xpath.empty())
    report.Warning(field_line,
                   head + ": no <xpath>: it reads the top element's own text and cannot be edited");
  if (starred) {
    std::size_t first = xpath.find('*');
    if (xpath.find('*', first + 1) != std::string::npos)
      report.Warning(field_line,
                     head +
                         ": only the first \"*\" marks repeated items; a later one is part of a name, so " +
                         Quoted(xpath) + " never gives a value");
    if (xpath.size() == first + 1)
      report.Warning(field_line,
                     head + ": nothing follows \"*\": the field reads the container, not an item");
    if (positions.empty())
      report.Warning(
          field_line,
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
    ReportLoadFailure(report, file.string(), module->load_messages());
    return kExitFailed;
  }
  std::vector<Field> offered = module->Fields();

  std::shared_ptr<xmldom::Document> document;
  try {
    document = xmldom::Document::FromFile(file.string());
  } catch (const xmldom::Error& error) {
    report.Note(error.line(), "the module loads these settings, but this command cannot read them itself (" +
                                  error.reason() + "); the fields as the module offers them:");
    for (const auto& field : offered)
      report.Note(0, "field " + std::to_string(field.index) + " " + Quoted(field.name) +
                         (field.unit_list.empty() ? "" : ", units " + field.unit_list));
    return kExitOk;
  }
  Node* top = nullptr;
  for (Node* node = document->DocumentNode()->FirstChild(); node; node = node->NextSibling())
    if (node->Kind() == NodeKind::kElement && node->Name() == "wdx_Vormel") {
      top = node;
      break;
    }
  if (!top) {
    std::string found;
    if (Node* root = document->RootElement()) found = root->Name();
    report.Error(1, 0,
                 "the top element is " + Quoted(found) +
                     ", not \"wdx_Vormel\" (letter case counts): the module offers no fields");
    return kExitFailed;
  }
  Node* settings_node = Child(top, "settings");
  if (!settings_node) {
    report.Warning(LineOf(top), "no <settings> element: the module offers no fields");
    std::cout << report.warnings() << " warning" << (report.warnings() == 1 ? "" : "s") << "\n";
    return kExitOk;
  }
  Node* root = Child(settings_node, "RootNode");
  std::optional<std::string> root_name = root ? TextOf(root) : std::string();
  if (!root_name || root_name->empty())
    report.Warning(LineOf(root ? root : settings_node),
                   "<RootNode> is empty: no file has a top element by that name, so no field gives a value");
  else report.Note(LineOf(root), "files whose top element is " + Quoted(*root_name));
  Node* positions_node = Child(settings_node, "positions");
  std::optional<std::string> positions = positions_node ? TextOf(positions_node) : std::string();
  if (!positions) {
    report.Warning(LineOf(positions_node), "<positions> holds more than one text; the module cannot read it");
    positions = std::string();
  }
  Node* fields = Child(settings_node, "fields");
  std::size_t defined = fields ? fields->ChildCount() : 0;
  if (defined == 0) {
    report.Warning(LineOf(fields ? fields : settings_node), "no field definitions in <fields>");
  } else {
    SeenNames names;
    int index = 0;
    for (Node* field = fields->FirstChild(); field; field = field->NextSibling())
      CheckField(report, index++, field, *positions, offered, names);
    if (offered.size() != defined)
      report.Warning(LineOf(fields), "the module offers " + std::to_string(offered.size()) +
                                         " fields, the file defines " + std::to_string(defined));
  }
  std::cout << offered.size() << " field" << (offered.size() == 1 ? "" : "s") << ", " << report.warnings()
            << " warning" << (report.warnings() == 1 ? "" : "s") << "\n";
  return kExitOk;
}

}  // namespace vormel::cli
