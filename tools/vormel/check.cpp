// vormel check: the settings file reported like a compiler reports a source:
// whether the module can load it, each field with its kind and units, and
// warnings for what will never give a value.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "commands.h"
#include "habits.h"
#include "platform/files.h"
#include "plugin/field.h"
#include "plugin/schema.h"
#include "reasons.h"
#include "session.h"
#include "xmldom/sizes.h"
#include "xmldom/xmldom.h"
#include "xmlpath/XMLShared.h"

namespace vormel::cli {

namespace {

// The findings, printed in the order of their lines in the settings file
// (a finding without a line stays after the one before it), when the report
// is flushed or ends.
class Report {
 public:
  explicit Report(std::string file) : file_(std::move(file)) {}
  ~Report() { Flush(); }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  void Note(long line, const std::string& text) { Say(line, 0, "", text); }
  void Warning(long line, const std::string& text) {
    Say(line, 0, "warning: ", text);
    ++warnings_;
  }
  // A warning at the place of a node of the settings: its line and column.
  // `after` characters further on the node's line.
  void WarningAt(const xmldom::Node* node, const std::string& text, long after = 0) {
    const xmldom::Place place = node->OwnerDocument().PlaceOf(node);
    Say(place.line, place.line > 0 ? place.column + after : 0, "warning: ", text);
    ++warnings_;
  }
  void Error(long line, long column, const std::string& text) {
    Say(line, column, "error: ", text);
    ++errors_;
  }
  int warnings() const { return warnings_; }
  int errors() const { return errors_; }

  void Flush() {
    std::stable_sort(lines_.begin(), lines_.end(),
                     [](const Line& a, const Line& b) { return a.line < b.line; });
    for (const Line& line : lines_) std::cout << line.text;
    lines_.clear();
  }

 private:
  struct Line {
    long line;  // where it sorts
    std::string text;
  };
  void Say(long line, long column, const char* kind, const std::string& text) {
    std::string said = file_;
    if (line > 0) said += ":" + std::to_string(line);
    if (column > 0) said += ":" + std::to_string(column);
    said += ": " + std::string(kind) + text + "\n";
    if (line <= 0) line = lines_.empty() ? 0 : lines_.back().line;
    lines_.push_back({line, std::move(said)});
  }
  std::string file_;
  std::vector<Line> lines_;
  int warnings_ = 0;
  int errors_ = 0;
};

using xmldom::Node;
using xmldom::NodeKind;

// The line a node of the settings stands on; 0 when it has none.
long LineOf(const Node* node) { return node->OwnerDocument().PlaceOf(node).line; }

// The first child element named exactly `name`, or null.
Node* Child(Node* parent, std::string_view name) {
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

// Where the text of a settings element stands: its text node, or the
// element itself when it has none.
const Node* TextPlace(Node* element) { return element->FirstChild() ? element->FirstChild() : element; }

// The elements among the children of `parent` that the module never reads:
// one it does not know (with the name it was likely meant as), one that
// belongs inside <settings>, a second one of a name read only once. Answers
// the known names that a misspelt element was taken for.
std::set<std::string> CheckChildren(Report& report, Node* parent, const std::vector<std::string>& known,
                                    const std::vector<std::string>& inside_settings = {}) {
  std::set<std::string> meant;
  std::map<std::string, long> first;
  const std::string in = "<" + std::string(parent->Name()) + ">";
  for (Node* child = parent->FirstChild(); child; child = child->NextSibling()) {
    if (child->Kind() != NodeKind::kElement) continue;
    const std::string name(child->Name());
    if (std::find(known.begin(), known.end(), name) != known.end()) {
      if (auto [at, added] = first.try_emplace(name, LineOf(child)); !added)
        report.WarningAt(child, "a second <" + name + "> in " + in +
                                    " is ignored: the module reads only the first, on line " +
                                    std::to_string(at->second) + "; put everything into that one");
      continue;
    }
    if (std::find(inside_settings.begin(), inside_settings.end(), name) != inside_settings.end()) {
      report.WarningAt(child, "<" + name +
                                  "> stands outside <settings>, where the module never looks: move it "
                                  "into <settings>");
      continue;
    }
    const std::string near = NearestName(name, known);
    if (!near.empty()) meant.insert(near);
    // What the element meant holds, as the settings' table says it.
    const schema::Element* row = schema::Find(near);
    report.WarningAt(child, "unknown element <" + name + "> in " + in + ": " +
                                (near.empty() ? std::string("the module ignores it")
                                 : row        ? "did you mean <" + near + ">? (" + row->meaning + ")"
                                              : "did you mean <" + near + ">?"));
  }
  return meant;
}

// A separator written as white space alone: the module drops such a text,
// so the separator is empty. Found in the source bytes after the start tag
// (`source` empty: not an encoding this can look into).
bool HoldsOnlySpace(Node* div, const std::string& source) {
  if (div->HasChildNodes() || source.empty()) return false;
  const xmldom::Place place = div->OwnerDocument().PlaceOf(div);
  if (place.line == 0 || place.offset >= source.size()) return false;
  std::size_t end = source.find('>', static_cast<std::size_t>(place.offset));
  if (end == std::string::npos || source[end - 1] == '/') return false;
  std::size_t close = source.find("</", end);
  if (close == std::string::npos || close == end + 1) return false;
  return source.find_first_not_of(" \t\r\n", end + 1) == close;
}

// The module's refusal as a compiler line: the reason with its line and
// column, or the module's own message when this build reads the settings
// well (a module of another build).
void ReportLoadFailure(Report& report, const std::string& file, const std::string& message) {
  if (std::optional<SettingsProblem> failure = SettingsLoadProblem(file)) {
    report.Error(failure->line, failure->column, "the module cannot load these settings: " + failure->reason);
    return;
  }
  std::string said = message;
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  report.Error(0, 0, "the module cannot load these settings: " + said);
}

// One field definition: its kind, what it reads, and what is wrong with it.
void CheckField(Report& report, int index, Node* field, const std::string& positions, bool has_positions,
                const std::string& root_name, const std::string& source, const std::vector<Field>& offered,
                SeenNames& names) {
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
  CheckChildren(report, field, schema::NamesIn(schema::Parent::kField));
  if (!xpath.empty() && definition.kind != FieldKind::kEncoding) {
    if (std::optional<std::string> hint = PathHint(xpath, root_name))
      report.WarningAt(TextPlace(Child(field, "xpath")), head + ": " + *hint);
    if (definition.kind == FieldKind::kTemplate || IsSpecial(definition.kind))
      if (std::optional<std::string> hint = StarHint(xpath, IsSpecial(definition.kind)))
        report.WarningAt(TextPlace(Child(field, "xpath")), head + ": " + *hint);
  }
  if (definition.kind == FieldKind::kTemplate) {
    const Node* place = TextPlace(Child(field, "template"));
    if (std::size_t at = xpath.rfind('@'); at != std::string::npos && (at == 0 || xpath[at - 1] == '/'))
      report.WarningAt(TextPlace(Child(field, "xpath")),
                       head +
                           ": a template's <xpath> names the repeated elements, not an attribute: write '" +
                           xpath.substr(0, at == 0 ? 0 : at - 1) +
                           "' and read the attribute in the template as '[" + xpath.substr(at) + "]'");
    for (std::size_t open = templ.find('['); open != std::string::npos; open = templ.find('[', open + 1)) {
      std::size_t close = templ.find(']', open);
      if (close == std::string::npos) {
        long column = 0;  // in characters; a template spread over lines is placed at its start
        if (templ.find('\n') == std::string::npos)
          for (std::size_t i = 0; i < open; ++i)
            column += (static_cast<unsigned char>(templ[i]) & 0xC0) != 0x80;
        report.WarningAt(
            place, head + ": '[' without ']' in <template>: close the placeholder, as in '[title]'", column);
        break;
      }
      if (std::optional<std::string> hint = PathHint(templ.substr(open + 1, close - open - 1), root_name))
        report.WarningAt(place,
                         head + ": placeholder '" + templ.substr(open, close - open + 1) + "': " + *hint);
      open = close;
    }
    if (Node* div_node = Child(field, "div"); div_node && HoldsOnlySpace(div_node, source))
      report.WarningAt(div_node, head +
                                     ": <div> holds only white space, which the module drops, so the items "
                                     "are not separated: keep it as <div><![CDATA[ ]]></div>");
  }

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
      report.Warning(field_line,
                     head + ": " +
                         (has_positions ? "<positions> is empty" : "there is no <positions> in <settings>") +
                         ", so the file manager offers no units: only the first item shows");
  }
}

// How the module writes files' line ends, as <lineends> says: a note for
// what it knows, a warning for a text it does not.
void CheckLineEnds(Report& report, Node* settings, Node* lineends) {
  if (!lineends) {
    report.Note(LineOf(settings),
                "written files get CR LF line ends, the default without <lineends>: a file with LF line ends "
                "has every line changed when it is written; <lineends>keep</lineends> keeps each file's own");
    return;
  }
  std::optional<std::string> text = TextOf(lineends);
  if (!text) {
    report.WarningAt(lineends,
                     std::string("<lineends> holds more than one text; the module cannot read it, so ") +
                         schema::kElements[schema::kLineEnds].fallback_effect +
                         ": write <lineends>keep</lineends> or <lineends>crlf</lineends>");
    return;
  }
  if (std::optional<std::string> hint = LineEndsHint(*text)) {
    report.WarningAt(TextPlace(lineends), *hint);
    return;
  }
  if (LineEndsKeptNamed(*text))
    report.Note(LineOf(lineends),
                "written files keep each line end as the file has it; a line break an edit adds takes the "
                "file's first line end");
  else report.Note(LineOf(lineends), "written files get CR LF line ends");
}

// How the module reads files, as <reading> says: a note for a mode it
// knows, a warning with the fix for a text it does not.
void CheckReading(Report& report, Node* reading) {
  if (!reading) return;
  std::optional<std::string> text = TextOf(reading);
  if (!text) {
    report.WarningAt(reading,
                     std::string("<reading> holds more than one text; the module cannot read it, so ") +
                         schema::kElements[schema::kReading].fallback_effect +
                         ": write <reading>as-needed</reading> or <reading>whole</reading>");
    return;
  }
  if (std::optional<std::string> hint = ReadingHint(*text)) {
    report.WarningAt(TextPlace(reading), *hint);
    return;
  }
  if (ReadingNamed(*text) == xmldom::Reading::kAsNeeded)
    report.Note(LineOf(reading),
                "files are read as needed: values come from the part of a file parsed up to the answer, so a "
                "fault in that part fails the field and a fault after it does not show; a field the file "
                "lacks needs the file read to its end; files under " +
                    std::to_string(xmldom::sizes::kSmallFile / 1024) + " KB and changes read the whole file");
  else report.Note(LineOf(reading), "files are read whole: a file with a fault anywhere shows no values");
}

}  // namespace

int RunCheck(const Options& options) {
  AllowOnly(options, {"--strict"});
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
    if (!std::filesystem::is_regular_file(file, error))
      throw UsageError("no settings file beside the module: it reads " + file.string() +
                       ", which is not there, so it offers no fields (name one: vormel check FILE)");
  }
  // A file that cannot be opened is no settings file to report on.
  std::string source;
  try {
    source = platform::ReadFile(file.string());
  } catch (const platform::FileError& e) {
    throw UsageError("settings file " + file.string() + " cannot be opened: " + e.reason());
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
  using schema::Name;
  // Settings the module loads and that give no fields: the same reason as
  // show and fields give.
  const std::optional<SettingsProblem> fieldless = FieldlessProblem(file.string());
  auto no_fields = [&] {
    report.Error(fieldless ? fieldless->line : 0, fieldless ? fieldless->column : 0,
                 fieldless ? fieldless->reason : "the module offers no fields");
    return kExitFailed;
  };
  Node* top = Child(document->DocumentNode(), Name(schema::kTop));
  if (!top) return no_fields();
  CheckChildren(report, top, schema::NamesIn(schema::Parent::kTop),
                schema::NamesIn(schema::Parent::kSettings));
  Node* settings_node = Child(top, Name(schema::kSettings));
  if (!settings_node) return no_fields();
  const std::set<std::string> meant =
      CheckChildren(report, settings_node, schema::NamesIn(schema::Parent::kSettings));
  Node* root = Child(settings_node, Name(schema::kRootNode));
  std::optional<std::string> root_name = root ? TextOf(root) : std::string();
  if (root_name && !root_name->empty()) {
    if (std::optional<std::string> hint = RootNodeHint(*root_name)) report.WarningAt(TextPlace(root), *hint);
  }
  if (meant.contains("RootNode") && !root) {
    // The misspelt element is reported above.
  } else if (!root)
    report.Warning(LineOf(settings_node),
                   "no <RootNode> in <settings>, so no file matches and no field gives a value: name the top "
                   "element of your files, as <RootNode>catalog</RootNode>");
  else if (!root_name || root_name->empty())
    report.Warning(LineOf(root),
                   "<RootNode> is empty: no file has a top element by that name, so no field gives a value");
  else report.Note(LineOf(root), "files whose top element is " + Quoted(*root_name));
  Node* positions_node = Child(settings_node, Name(schema::kPositions));
  std::optional<std::string> positions = positions_node ? TextOf(positions_node) : std::string();
  if (!positions) {
    report.Warning(LineOf(positions_node), "<positions> holds more than one text; the module cannot read it");
    positions = std::string();
  }
  if (!positions->empty() && positions->find('|') == std::string::npos &&
      positions->find_first_of(",;") != std::string::npos) {
    std::string units;
    std::size_t start = 0;
    for (;;) {
      std::size_t end = positions->find_first_of(",;", start);
      std::string unit = positions->substr(start, end == std::string::npos ? std::string::npos : end - start);
      unit.erase(0, unit.find_first_not_of(' '));
      unit.erase(unit.find_last_not_of(' ') + 1);
      units += (start ? "|" : "") + unit;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    report.WarningAt(TextPlace(positions_node),
                     "<positions> separates units with '|': write '" + units + "'");
  }
  CheckReading(report, Child(settings_node, Name(schema::kReading)));
  CheckLineEnds(report, settings_node, Child(settings_node, Name(schema::kLineEnds)));
  if (source.find('\0') != std::string::npos) source.clear();  // UTF-16: not looked into
  Node* fields = Child(settings_node, Name(schema::kFields));
  std::size_t defined = fields ? fields->ChildCount() : 0;
  if (defined == 0) {
    return no_fields();
  } else {
    SeenNames names;
    int index = 0;
    for (Node* field = fields->FirstChild(); field; field = field->NextSibling())
      CheckField(report, index++, field, *positions, positions_node != nullptr, root_name.value_or(""),
                 source, offered, names);
    if (offered.size() != defined)
      report.Warning(LineOf(fields), "the module offers " + std::to_string(offered.size()) +
                                         " fields, the file defines " + std::to_string(defined));
  }
  report.Flush();
  std::cout << offered.size() << " field" << (offered.size() == 1 ? "" : "s") << ", " << report.warnings()
            << " warning" << (report.warnings() == 1 ? "" : "s") << "\n";
  // For a CI step: a warning fails it too.
  return options.strict && report.warnings() > 0 ? kExitFailed : kExitOk;
}

}  // namespace vormel::cli
