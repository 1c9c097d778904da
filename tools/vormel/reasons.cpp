#include "reasons.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_set>
#include <utility>

#include "format.h"
#include "os.h"
#include "platform/charset.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "settings_reader.h"
#include "xmlpath/XMLShared.h"
#include "xmlpath/shared.h"

namespace vormel::cli {

namespace {

using xmldom::Node;
using xmldom::NodeKind;

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A node named by where a path starts and the path, as a reason shows it.
std::string Below(const std::string& from, std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? from : from + "/" + std::string(path);
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Verdict Empty(std::string reason) { return {Verdict::kEmpty, {}, 0, std::move(reason), {}, false}; }
Verdict Error(std::string reason) { return {Verdict::kError, {}, 0, std::move(reason), {}, false}; }
Verdict Value(std::string value, std::string reason_when_empty) {
  Verdict verdict{Verdict::kValue, std::move(value), 0, {}, {}, false};
  if (verdict.value.empty()) verdict.reason = std::move(reason_when_empty);
  return verdict;
}

// ---- the file --------------------------------------------------------------

// The encoding label of the XML declaration at the start of `bytes` (after a
// UTF-8 byte order mark), or "".
std::string DeclaredLabel(const std::string& bytes) {
  return DeclaredEncoding(bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes);
}

// The file's text as UTF-8 for showing its lines; bytes that cannot be
// converted are shown as they are.
std::string SourceText(const std::string& bytes) {
  std::string label;
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') label = "UTF-16LE";
  else if (bytes.size() >= 2 && bytes[0] == '\xFE' && bytes[1] == '\xFF') label = "UTF-16BE";
  else label = DeclaredLabel(bytes);
  if (!label.empty() && Lower(label) != "utf-8") {
    std::string body = label.starts_with("UTF-16") ? bytes.substr(2) : bytes;
    if (std::optional<std::string> text = os::ToUtf8(label, body)) return *text;
  }
  return bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

// Line `line` (from 1) of `text`; line ends CR LF, CR or LF.
std::string LineOf(const std::string& text, long line) {
  long current = 1;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size() && current < line; ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\r' || text[i] == '\n') {
      ++current;
      start = i + 1;
    }
  }
  if (current < line) return {};
  return text.substr(start, text.find_first_of("\r\n", start) - start);
}

// The byte offset of character `column` (from 1) in a UTF-8 line.
std::size_t OffsetOfColumn(const std::string& line, long column) {
  std::size_t i = 0;
  for (long c = 1; c < column && i < line.size(); ++c) {
    ++i;
    while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

// The source line and a caret under the column, as "  12 | text".
std::vector<std::string> Caret(const std::string& text, long line, long column) {
  std::string shown = LineOf(text, line);
  long length = 0;  // in characters
  for (char c : shown) length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  std::size_t at = OffsetOfColumn(shown, column);
  if (length > static_cast<long>(kLineShown)) {
    // kLineShown characters, the column in the middle where the line allows.
    const long width = static_cast<long>(kLineShown);
    long first = std::clamp(column - width / 2, 1L, length + 1 - width);
    std::size_t from = OffsetOfColumn(shown, first);
    std::size_t to = OffsetOfColumn(shown, first + width);
    std::string window = shown.substr(from, to - from);
    at = at >= from ? at - from : 0;
    if (from > 0) {
      window = "\u2026" + window;
      at += std::string("\u2026").size();
    }
    if (to < shown.size()) window += "\u2026";
    shown = window;
  }
  // Tabs are kept under the line, so that the caret stands where a terminal
  // shows the column.
  std::string spaces;
  std::string before = shown.substr(0, at);
  std::size_t width = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == '\t') {
      spaces += std::string(width, ' ') + '\t';
      width = 0;
    } else {
      std::size_t end = i + 1;
      while (end < before.size() && (static_cast<unsigned char>(before[end]) & 0xC0) == 0x80) ++end;
      width += DisplayWidth(before.substr(i, end - i));
      i = end - 1;
    }
  }
  spaces += std::string(width, ' ');
  std::string number = std::to_string(line);
  return {"  " + number + " | " + shown, "  " + std::string(number.size(), ' ') + " | " + spaces + "^"};
}

// True when the document type declaration names an external subset
// (SYSTEM or PUBLIC before its internal subset or its end).
bool NamesExternalDtd(const std::string& text) {
  std::size_t at = text.find("<!DOCTYPE");
  if (at == std::string::npos) return false;
  std::string head = text.substr(at, text.find_first_of("[>", at) - at);
  return head.find("SYSTEM") != std::string::npos || head.find("PUBLIC") != std::string::npos;
}

// The entity a parse error names: in quotes in its reason, or else the
// reference at the error's place in the source.
std::string EntityName(const std::string& reason, const std::string& text, long line, long column) {
  std::size_t open = reason.find('"');
  if (open != std::string::npos) {
    std::size_t close = reason.find('"', open + 1);
    if (close != std::string::npos) return reason.substr(open + 1, close - open - 1);
  }
  std::string shown = LineOf(text, line);
  std::size_t amp = shown.find('&', OffsetOfColumn(shown, column));
  std::size_t semi = amp == std::string::npos ? amp : shown.find(';', amp);
  if (semi == std::string::npos) return {};
  return shown.substr(amp + 1, semi - amp - 1);
}

std::string At(const xmldom::Error& error) {
  return " at line " + std::to_string(error.line()) + ", column " + std::to_string(error.column());
}

// Why the document component could not read `file`.
Verdict LoadProblem(const std::string& file, const xmldom::Error& error) {
  Verdict verdict = Error({});
  verdict.whole_file = true;
  std::string bytes;
  try {
    bytes = platform::ReadFile(file);
  } catch (const platform::FileError& e) {
    // "cannot read file 'NAME': the system's reason"
    std::string message = e.what();
    std::size_t cut = message.rfind("': ");
    verdict.reason =
        "the file cannot be opened: " + (cut == std::string::npos ? message : message.substr(cut + 3));
    return verdict;
  }
  if (bytes.empty()) {
    verdict.reason = "the file is empty";
    return verdict;
  }
  std::string label = DeclaredLabel(bytes);
  if (!label.empty() && Lower(error.reason()).find(Lower(label)) != std::string::npos &&
      !platform::Charset::Open(label)) {
    verdict.reason = "the file names the encoding " + Quoted(label) + ", which is not known";
    return verdict;
  }
  std::string text = SourceText(bytes);
  if (error.line() > 0) verdict.context = Caret(text, error.line(), error.column());
  const std::string said = Lower(error.reason());
  if (said.find("entity") != std::string::npos &&
      (said.find("undefined") != std::string::npos || said.find("not declared") != std::string::npos ||
       said.find("undeclared") != std::string::npos)) {
    std::string name = EntityName(error.reason(), text, error.line(), error.column());
    verdict.reason = "the file refers to entity " + Quoted(name) + ", which is not declared";
    if (NamesExternalDtd(text))
      verdict.reason += " (the document names an external DTD, which is never read)";
    verdict.reason += At(error);
    return verdict;
  }
  // A reason without a place is no parse error (a document too large, memory).
  verdict.reason = error.line() > 0 ? "the file is not well-formed: " + error.reason() + At(error)
                                    : "the file cannot be read: " + error.reason();
  return verdict;
}

// ---- paths -----------------------------------------------------------------

// Levenshtein distance ignoring ASCII letter case, for ordering names.
std::size_t Distance(const std::string& a, const std::string& b) {
  std::string x = Lower(a), y = Lower(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::string LocalPart(std::string_view name) {
  std::size_t colon = name.find(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

// The names `wanted` was looked for among, nearest first, and the one that
// differs from it only in letter case or namespace prefix.
std::string Candidates(const std::vector<std::string>& names, const std::string& wanted, const char* kind) {
  if (names.empty()) return "(it has no " + std::string(kind) + "s)";
  for (const auto& name : names) {
    if (Lower(name) == Lower(wanted)) return "(did you mean " + Quoted(name) + "? it differs in letter case)";
  }
  for (const auto& name : names) {
    if (Lower(LocalPart(name)) == Lower(LocalPart(wanted)))
      return "(did you mean " + Quoted(name) + "? it differs in the namespace prefix" +
             (LocalPart(name) == LocalPart(wanted) ? "" : " and letter case") + ")";
  }
  // Names within a few letters of the wanted one first, nearest first; the
  // others after them in document order.
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const auto& name : names) {
    std::size_t d = Distance(name, wanted);
    ranked.emplace_back(d <= wanted.size() / 2 ? d : wanted.size(), name);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  for (auto& [rank, name] : ranked) sorted.push_back(std::move(name));
  std::string list;
  for (std::size_t i = 0; i < sorted.size() && i < kNamesShown; ++i) list += (i ? ", " : "") + sorted[i];
  if (sorted.size() > kNamesShown) list += ", and " + std::to_string(sorted.size() - kNamesShown) + " more";
  return "(its " + std::string(kind) + "s: " + list + ")";
}

std::vector<std::string> ChildNames(Node* node) {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;  // an element may have many children
  for (Node* child = node->FirstChild(); child; child = child->NextSibling()) {
    if (child->Kind() == NodeKind::kElement && seen.insert(child->Name()).second)
      names.emplace_back(child->Name());
  }
  return names;
}

std::vector<std::string> AttributeNames(Node* node) {
  std::vector<std::string> names;
  for (Node* a = node->FirstAttribute(); a; a = a->NextAttribute()) names.emplace_back(a->Name());
  return names;
}

// Where a lookup of a path went: the node reached, or why there is none.
struct Walk {
  Node* node = nullptr;
  std::string reason;
};

// Follows `path` from `start` step by step as ResolvePath looks it up;
// `from` names start in the reason ("FictionBook", "author[2]").
Walk WalkPath(Node* start, const std::string& path, const std::string& from) {
  Node* current = start;
  std::string_view rest = path;
  std::string walked = from;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string_view step = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    bool attribute = !step.empty() && step.front() == '@';
    std::string name = platform::ThreadAnsiToUtf8(attribute ? step.substr(1) : step);
    Node* next = attribute ? current->FindAttribute(name) : current->FindChild(name);
    if (!next) {
      std::string shown = (step.empty() ? "the empty step" : "step " + Quoted(step)) + " of " + Quoted(path);
      if (attribute)
        return {nullptr, shown + " matched nothing: " + Quoted(walked) + " has no attribute " + Quoted(name) +
                             " " + Candidates(AttributeNames(current), name, "attribute")};
      if (current->Kind() == NodeKind::kAttribute)
        return {nullptr,
                shown + " matched nothing: " + Quoted(walked) + " is an attribute, which has no children"};
      return {nullptr, shown + " matched nothing below " + Quoted(walked) + " " +
                           Candidates(ChildNames(current), name, "child element")};
    }
    if (!rest.empty() || !step.empty()) walked += "/" + std::string(step);
    current = next;
  }
  return {current, {}};
}

// Why the text of `node` cannot be read, when it cannot.
std::optional<std::string> TextProblem(Node* node, const std::string& shown) {
  try {
    node->Text();
    return std::nullopt;
  } catch (const xmldom::Error&) {
    std::string kinds;
    std::size_t count = 0;
    for (Node* child = node->FirstChild(); child; child = child->NextSibling(), ++count) {
      if (count < kNamesShown) kinds += (count ? ", " : "") + std::string(child->Name());
    }
    if (count > kNamesShown) kinds += ", \u2026";
    return Quoted(shown) + " holds " + std::to_string(count) + " child nodes (" + kinds +
           "), not a single text, so it has no value";
  }
}

std::string ReadText(Node* node) { return platform::Utf8ToThreadAnsi(node->Text()); }

// The text of settings element `name` below `parent`, as the module reads it.
std::optional<std::string> SettingText(Node* parent, const char* name) {
  Node* child = parent->FindChild(name);
  if (!child) return std::string();
  try {
    return platform::Utf8ToThreadAnsi(child->Text());
  } catch (const xmldom::Error&) {
    return std::nullopt;
  }
}

}  // namespace

Explainer::Explainer(const std::string& settings_file) {
  try {
    settings_ = xmldom::Document::FromFile(settings_file);
    settings_->SetOptions(0);
    Node* top = FindTopNode(*settings_, "wdx_Vormel");
    Node* settings = top ? top->FindChild("settings") : nullptr;
    if (!settings) return;
    root_name_ = SettingText(settings, "RootNode").value_or("");
    fields_ = settings->FindChild("fields");
  } catch (const xmldom::Error&) {
    fields_ = nullptr;
  }
}

Explainer::~Explainer() = default;

bool Explainer::Load(const std::string& file) {
  if (file == file_ && (document_ || load_problem_)) return document_ != nullptr;
  file_ = file;
  document_ = nullptr;
  load_problem_.reset();
  try {
    document_ = xmldom::Document::FromFile(file);
    document_->SetOptions(0);
  } catch (const xmldom::Error& error) {
    load_problem_ = LoadProblem(file, error);
  }
  return document_ != nullptr;
}

std::optional<Verdict> Explainer::FileProblem(const std::string& file) {
  if (!Load(file)) return load_problem_;
  if (FindTopNode(*document_, root_name_)) return std::nullopt;
  Node* root = document_->RootElement();
  Verdict verdict = Error("the file holds no top-level element named " + Quoted(root_name_) +
                          " as the settings' RootNode says (it holds " +
                          (root ? Quoted(root->Name()) : std::string("none")) + ")");
  verdict.whole_file = true;
  return verdict;
}

Node* Explainer::FieldNode(int index) {
  Node* field = fields_ && index >= 0 ? fields_->FirstChild() : nullptr;
  for (int i = 0; field && i < index; ++i) field = field->NextSibling();
  return field;
}

Verdict Explainer::Field(const std::string& file, int index, int unit) {
  Node* field = FieldNode(index);
  if (!field) return Error("the settings have no field " + std::to_string(index));
  if (field->Kind() != NodeKind::kElement) return Error("field " + std::to_string(index) + " is no element");
  if (!Load(file)) return *load_problem_;

  auto setting = [&](const char* name) -> std::string {
    std::optional<std::string> text = SettingText(field, name);
    if (!text)
      throw Verdict(Error(std::string("the field's <") + name + "> in the settings holds more than a text"));
    return *text;
  };
  try {
    std::string special = setting("special");
    if (special == "1") {
      std::string encoding = document_->Encoding();
      return Value(platform::Utf8ToThreadAnsi(encoding),
                   "the file has no XML declaration naming its encoding");
    }
    std::string path = setting("xpath");
    if (std::optional<Verdict> problem = FileProblem(file)) return *problem;
    Node* top = FindTopNode(*document_, root_name_);
    const std::string root = std::string(top->Name());

    if (special == "2" || special == "3") {
      Walk walk = WalkPath(top, path, root);
      if (!walk.node) return Empty("special field " + special + " names no node: " + walk.reason);
      if (special == "3")
        return {Verdict::kNumber, {}, static_cast<int>(walk.node->ChildCount()), {}, {}, false};
      if (!walk.node->FirstChild())
        return Error("special field 2 asks for the first child of " + Quoted(Below(root, path)) +
                     ", which has no children");
      return Value(platform::Utf8ToThreadAnsi(walk.node->FirstChild()->Name()), {});
    }

    std::string templ = setting("template");
    if (!templ.empty()) {
      std::size_t slash = path.size() > 1 ? path.rfind('/', path.size() - 2) : std::string::npos;
      std::string container_path = slash == std::string::npos ? "" : path.substr(0, slash + 1);
      std::string item_name =
          platform::ThreadAnsiToUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
      Walk walk = WalkPath(top, container_path, root);
      if (!walk.node) return Empty("the template's container is not there: " + walk.reason);
      std::string separator = setting("div");
      std::string text;
      std::size_t items = 0;
      for (Node* item = walk.node->FirstChild(); item; item = item->NextSibling()) {
        if (item->Name() != item_name) continue;
        ++items;
        if (!text.empty()) text += separator;
        // The expansion as the module makes it: literal text, and the text at
        // each "[" path "]" below the item, up to the last placeholder.
        std::string rest = templ;
        while (!rest.empty()) {
          bool placeholder = rest.find('[') != std::string::npos;
          text += TakeToken(rest, '[');
          if (!placeholder) break;
          std::string inner = TakeToken(rest, ']');
          const std::string shown = item_name + "[" + std::to_string(items) + "]";
          Walk at = WalkPath(item, inner, shown);
          if (at.node) {
            if (auto problem = TextProblem(at.node, Below(shown, inner)))
              return Error("the template reads " + Quoted(inner) + " in item " + std::to_string(items) +
                           ": " + *problem);
          }
          text += ReadPathValue(item, inner);
        }
      }
      std::string where = Quoted(Below(root, container_path));
      if (items == 0)
        return Value(text, "a template with no items: " + where + " holds no element " + Quoted(item_name) +
                               " " + Candidates(ChildNames(walk.node), item_name, "child element"));
      return Value(text, "the template expands to nothing over the " + std::to_string(items) + " items " +
                             Quoted(item_name) + " of " + where);
    }

    std::string head = TakeToken(path, '*');
    Walk walk = WalkPath(top, head, root);
    std::string shown = Below(root, head);
    if (!path.empty()) {
      std::string item_name = platform::ThreadAnsiToUtf8(TakeToken(path, '/'));
      if (!walk.node) return Empty(walk.reason);
      std::int64_t wanted = unit < 0 ? 1 : static_cast<std::int64_t>(unit) + 1;
      std::int64_t count = 0;
      Node* item = nullptr;
      for (Node* child = walk.node->FirstChild(); child; child = child->NextSibling()) {
        if (child->Name() != item_name) continue;
        if (++count == wanted) item = child;
      }
      if (!item) {
        if (count == 0)
          return Empty(Quoted(shown) + " holds no item " + Quoted(item_name) + " " +
                       Candidates(ChildNames(walk.node), item_name, "child element"));
        return Empty("unit " + std::to_string(wanted) + " is past the last item: " + Quoted(shown) +
                     " holds " + std::to_string(count) + " item" + (count == 1 ? "" : "s") + " named " +
                     Quoted(item_name));
      }
      shown = item_name + "[" + std::to_string(wanted) + "]";
      walk = WalkPath(item, path, shown);
      shown = Below(shown, path);
    }
    if (!walk.node) return Empty(walk.reason);
    if (auto problem = TextProblem(walk.node, shown)) return Error(*problem);
    return Value(ReadText(walk.node), Quoted(shown) + " is there, and its text is empty");
  } catch (const Verdict& verdict) {
    return verdict;
  } catch (const std::exception& e) {
    return Error(std::string("reading the file failed: ") + e.what());
  }
}

std::optional<std::string> Explainer::EditProblem(int index) {
  Node* field = FieldNode(index);
  if (!field) return "the settings have no field " + std::to_string(index);
  if (field->Kind() != NodeKind::kElement) return "field " + std::to_string(index) + " is no element";
  std::optional<std::string> templ = SettingText(field, "template");
  std::optional<std::string> special = SettingText(field, "special");
  std::optional<std::string> path = SettingText(field, "xpath");
  for (auto [text, name] : {std::pair{&templ, "template"}, {&special, "special"}, {&path, "xpath"}}) {
    if (!*text) return std::string("the field's <") + name + "> in the settings holds more than a text";
  }
  if (!templ->empty())
    return "it is a template field: its value is put together from the items of " + Quoted(*path) +
           ", so it cannot be changed";
  if (*special == "1")
    return std::string("it is a special field (the file's encoding), which cannot be changed");
  if (*special == "2")
    return "it is a special field (the name of the first child of " + Quoted(*path) +
           "), which cannot be changed";
  if (*special == "3")
    return "it is a special field (the number of children of " + Quoted(*path) + "), which cannot be changed";
  if (!special->empty())
    return "its <special> " + Quoted(*special) + " marks it as a special field, which cannot be changed";
  if (path->empty()) return std::string("the field has no <xpath>, so it names nothing to change");
  return std::nullopt;
}

ChangeVerdict Explainer::Change(const std::string& file, int index, int unit, const std::string& value) {
  if (std::optional<std::string> problem = EditProblem(index)) return {*problem, -1, false};
  if (std::optional<Verdict> problem = FileProblem(file)) return {problem->reason, -1, false};
  std::string path = *SettingText(FieldNode(index), "xpath");
  const std::string new_value = platform::SystemAnsiToUtf8(value);
  Node* top = FindTopNode(*document_, root_name_);
  const std::string root(top->Name());
  ChangeVerdict verdict;
  // The change as the module makes it: missing steps are created on the way.
  document_->SetOptions(xmldom::doNodeAutoCreate);
  std::string shown;
  Node* target = nullptr;
  try {
    const bool starred = path.find('*') != std::string::npos;
    const std::string container_path = TakeToken(path, '*');
    shown = Below(root, container_path);
    Node* node = ResolvePath(top, container_path);
    if (!starred) {
      target = node;
      if (!new_value.empty()) node->SetText(new_value);
      else DeletePathTarget(top, container_path);
    } else {
      const std::string item_name = platform::ThreadAnsiToUtf8(TakeToken(path, '/'));
      std::int64_t wanted = unit < 0 ? 1 : static_cast<std::int64_t>(unit) + 1;
      std::int64_t count = 0;
      std::size_t position = 0, first_at = 0, after_last = 0;
      Node* item = nullptr;
      for (Node* child = node->FirstChild(); child; child = child->NextSibling(), ++position) {
        if (child->Name() != item_name) continue;
        if (count == 0) first_at = position;
        after_last = position + 1;
        if (++count == wanted) item = child;
      }
      if (unit < 0 || !item) {
        if (new_value.empty()) {
          document_->SetOptions(0);
          verdict.refused = unit < 0 ? std::string("--new makes a new item, so there is nothing to remove")
                                     : "unit " + std::to_string(wanted) +
                                           " is past the last item: " + Quoted(shown) + " holds " +
                                           std::to_string(count) + " item" + (count == 1 ? "" : "s") +
                                           " named " + Quoted(item_name) + ", so there is nothing to remove";
          return verdict;
        }
        // A new first item goes before the first one, another after the last.
        item = node->InsertElement(unit < 0 ? first_at : after_last, item_name);
        verdict.added = true;
        verdict.item = unit < 0 ? 0 : static_cast<int>(count);
      } else {
        verdict.item = unit;
      }
      shown = item_name + "[" + std::to_string(verdict.item + 1) + "]";
      if (!new_value.empty()) {
        target = ResolvePath(item, path);
        shown = Below(shown, path);
        target->SetText(new_value);
      } else if (!path.empty()) {
        DeletePathTarget(item, path);
        if (!item->HasChildNodes()) node->RemoveChild(item);
      } else {
        node->RemoveChild(item);
      }
    }
  } catch (const xmldom::Error& error) {
    document_->SetOptions(0);
    if (target && target->Kind() == NodeKind::kElement && error.reason() == xmldom::kNotSingleTextNode) {
      if (std::optional<std::string> problem = TextProblem(target, shown)) {
        verdict.refused = *problem;
        if (verdict.refused.ends_with("so it has no value"))
          verdict.refused.replace(verdict.refused.size() - 12, 12, "so it cannot be set");
        return verdict;
      }
    }
    verdict.refused = "the change cannot be made in " + Quoted(shown) + ": " + error.reason();
    return verdict;
  }
  document_->SetOptions(0);
  return verdict;
}

bool Agrees(const Answer& answer, const Verdict& verdict) {
  switch (answer.code) {
    case kString:
      return verdict.kind == Verdict::kValue &&
             (verdict.value == answer.text ||
              (answer.text.size() == kValueBuffer - 1 && verdict.value.starts_with(answer.text)));
    case kNumber: return verdict.kind == Verdict::kNumber && verdict.number == answer.number;
    case kFieldEmpty: return verdict.kind == Verdict::kEmpty;
    case kFileError: return verdict.kind == Verdict::kError;
    default: return false;
  }
}

std::string ReasonFor(const Answer& answer, const Verdict& verdict) {
  if (!Agrees(answer, verdict)) {
    const char* kinds[] = {"a value", "a number", "nothing", "an error"};
    return "the module's answer differs from what the command reads here (" +
           std::string(kinds[verdict.kind]) + (verdict.reason.empty() ? "" : ": " + verdict.reason) + ")";
  }
  if (answer.code == kString && verdict.value.size() > answer.text.size())
    return "cut at the host's buffer of " + std::to_string(kValueBuffer) + " bytes: the whole value has " +
           std::to_string(verdict.value.size()) + " bytes";
  if (answer.code == kString && !answer.text.empty()) return {};
  return verdict.reason;
}

}  // namespace vormel::cli
