#include "reasons.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <unordered_set>
#include <utility>

#include "format.h"
#include "habits.h"
#include "platform/charset.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "plugin/field.h"
#include "plugin/schema.h"
#include "xmldom/ascii.h"
#include "xmlpath/XMLShared.h"

namespace vormel::cli {

namespace {

using schema::Name;
using xmldom::Node;
using xmldom::NodeKind;

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A node named by where a path starts and the path, as a reason shows it.
std::string Below(const std::string& from, std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? from : from + "/" + std::string(path);
}

std::string Lower(std::string_view text) { return xmldom::AsciiLowered(text); }

Verdict Empty(std::string reason) { return {Verdict::kEmpty, {}, 0, std::move(reason), {}, false}; }
Verdict Error(std::string reason) { return {Verdict::kError, {}, 0, std::move(reason), {}, false}; }
Verdict Value(std::string value, std::string reason_when_empty) {
  Verdict verdict{Verdict::kValue, std::move(value), 0, {}, {}, false};
  if (verdict.value.empty()) verdict.reason = std::move(reason_when_empty);
  return verdict;
}

}  // namespace

// ---- the file --------------------------------------------------------------

std::string ShownAsUtf8(const std::string& bytes, const std::string& encoding) {
  if (!encoding.empty() && Lower(encoding) != "utf-8") {
    bool wide = encoding.starts_with("UTF-16");
    bool bom = wide && bytes.size() >= 2 &&
               ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
    if (std::unique_ptr<platform::Charset> charset = platform::Charset::Open(encoding)) {
      std::string_view body = std::string_view(bytes).substr(bom ? 2 : 0);
      // A character has at most four bytes.
      for (std::size_t cut = 0; cut < 4 && cut <= body.size(); ++cut) {
        std::string text;
        try {
          charset->Decode(body.substr(0, body.size() - cut), text);
          return text;
        } catch (const platform::CharsetError&) {
        }
      }
    }
  }
  return bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
}

namespace {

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

// The entity a parse error names, or else the reference at the error's
// place in the source.
std::string EntityName(const xmldom::Error& error, const std::string& text, long line, long column) {
  if (!error.detail().empty()) return error.detail();
  std::string shown = LineOf(text, line);
  std::size_t amp = shown.find('&', OffsetOfColumn(shown, column));
  std::size_t semi = amp == std::string::npos ? amp : shown.find(';', amp);
  if (semi == std::string::npos) return {};
  return shown.substr(amp + 1, semi - amp - 1);
}

std::string At(const xmldom::Error& error) {
  return " at line " + std::to_string(error.line()) + ", column " + std::to_string(error.column());
}

// A failure of reading the file (the parse, the file itself), rather than
// of what a call asked of the tree.
bool IsReadingFault(const xmldom::Error& error) {
  switch (error.code()) {
    case xmldom::ErrorCode::kNotWellFormed:
    case xmldom::ErrorCode::kUnknownEncoding:
    case xmldom::ErrorCode::kUndeclaredEntity:
    case xmldom::ErrorCode::kUnboundPrefix:
    case xmldom::ErrorCode::kLimit:
    case xmldom::ErrorCode::kInputOutput: return true;
    default: return false;
  }
}

// The first bytes of `file` up to a little past `offset`: the line of a
// fault there and the window of it shown around the column, and no more (a
// fault ends the reading of a file, and showing it reads no further).
std::string FileStart(const std::string& file, std::uint64_t offset) {
  platform::FileReader reader(file);
  // kLineShown characters past the column, each of up to four bytes.
  const std::size_t wanted = static_cast<std::size_t>(offset) + 4 * (kLineShown + 1);
  std::string bytes(wanted, '\0');
  bytes.resize(reader.Read(bytes.data(), wanted));
  return bytes;
}

// Why the document component could not read `file`.
Verdict LoadProblem(const std::string& file, const xmldom::Error& error) {
  Verdict verdict = Error({});
  verdict.whole_file = true;
  if (error.code() == xmldom::ErrorCode::kInputOutput) {
    verdict.reason = "the file cannot be opened: " + error.detail();
    return verdict;
  }
  std::string bytes;
  try {
    bytes = FileStart(file, error.offset());
  } catch (const platform::FileError& e) {
    verdict.reason = "the file cannot be opened: " + e.reason();
    return verdict;
  }
  if (bytes.empty()) {
    verdict.reason = "the file is empty";
    return verdict;
  }
  // An encoding the system converts, but not as a stream of characters
  // (UTF-32, ISO-2022-JP), is the parser's reason below.
  if (error.code() == xmldom::ErrorCode::kUnknownEncoding && !platform::Charset::Open(error.detail())) {
    verdict.reason = "the file names the encoding " + Quoted(error.detail()) + ", which is not known";
    return verdict;
  }
  if (std::optional<std::string> mismatch = EncodingMismatch(bytes);
      mismatch && error.code() == xmldom::ErrorCode::kNotWellFormed && error.line() == 1) {
    verdict.reason = *mismatch;
    return verdict;
  }
  std::string text = ShownAsUtf8(bytes, error.encoding());
  if (error.line() > 0) verdict.context = Caret(text, error.line(), error.column());
  if (error.code() == xmldom::ErrorCode::kUndeclaredEntity) {
    std::string name = EntityName(error, text, error.line(), error.column());
    verdict.reason = "the file refers to entity " + Quoted(name) + ", which is not declared";
    if (NamesExternalDtd(text))
      verdict.reason += " (the document names an external DTD, which is never read)";
    verdict.reason += At(error);
    return verdict;
  }
  // A reason without a place is no parse error (a document too large, memory).
  verdict.reason = error.line() > 0 ? "the file is not well-formed: " + error.reason() + At(error)
                                    : "the file cannot be read: " + MidSentence(error.reason());
  return verdict;
}

// ---- paths -----------------------------------------------------------------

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
    std::size_t d = EditDistance(name, wanted);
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

// When a child of `parent` bears the name an unprefixed step wrote (or has
// it as its local name) but is in another namespace than `parent`, why the
// step passed it by, naming both namespaces.
std::optional<std::string> OtherNamespace(Node* parent, const std::string& wanted) {
  if (wanted.find(':') != std::string::npos) return std::nullopt;  // matched as written, in any namespace
  for (Node* child = parent->FirstChild(); child; child = child->NextSibling()) {
    if (child->Kind() != NodeKind::kElement) continue;
    if (child->Name() != wanted && child->LocalName() != wanted) continue;
    return "(" + Quoted(child->Name()) + " is there, but in the namespace " + Quoted(child->NamespaceUri()) +
           ", and a step without a prefix finds only elements in the namespace of " + Quoted(parent->Name()) +
           ", " + Quoted(parent->NamespaceUri()) + ", or in none" +
           (child->Prefix().empty() ? std::string("; the file gives it no prefix for a step to name")
                                    : "; write the step as " + Quoted(child->Name())) +
           ")";
  }
  return std::nullopt;
}

// Why the walk of `traced` (a path from the node named `from`) matched
// nothing, step by step as the walk went.
std::string WalkReason(const TracedWalk& traced, const std::string& from) {
  std::string walked = from;
  for (const WalkedStep& went : traced.walk) {
    const PathStep& step = traced.steps[went.step];
    const std::string_view text = step.TextIn(traced.path);
    if (!went.found) {
      std::string shown =
          (text.empty() ? "the empty step" : "step " + Quoted(text)) + " of " + Quoted(traced.path);
      if (step.attribute)
        return shown + " matched nothing: " + Quoted(walked) + " has no attribute " + Quoted(step.name) +
               " " + Candidates(AttributeNames(went.from), step.name, "attribute");
      if (went.from->Kind() == NodeKind::kAttribute)
        return shown + " matched nothing: " + Quoted(walked) + " is an attribute, which has no children";
      if (std::optional<std::string> other = OtherNamespace(went.from, step.name))
        return shown + " matched nothing below " + Quoted(walked) + " " + *other;
      return shown + " matched nothing below " + Quoted(walked) + " " +
             Candidates(ChildNames(went.from), step.name, "child element");
    }
    // An empty last step (a path ending in "//") adds nothing to the name.
    if (went.step + 1 < traced.steps.size() || !text.empty()) walked += "/" + std::string(text);
  }
  return {};
}

// Why the text of `node`, which the reading stopped at, is no value.
std::string TextProblem(Node* node, const std::string& shown) {
  std::string kinds;
  std::size_t count = 0;
  for (Node* child = node->FirstChild(); child; child = child->NextSibling(), ++count) {
    if (count < kNamesShown) kinds += (count ? ", " : "") + std::string(child->Name());
  }
  if (count > kNamesShown) kinds += ", \u2026";
  return Quoted(shown) + " holds " + std::to_string(count) + " child nodes (" + kinds +
         "), not a single text, so it has no value";
}

// The item a starred or template field read in, as a reason names it.
std::string ItemShown(const FieldTrace& trace, std::size_t number) {
  return trace.item_name + "[" + std::to_string(number) + "]";
}

// The verdict on an answer of the field reader, with the reason its trace gives.
Verdict Answered(const FieldAnswer& answer, const FieldDefinition& field, const FieldTrace& trace) {
  const std::string root = trace.top ? std::string(trace.top->Name()) : std::string();
  if (answer.kind == FieldAnswer::kNumber) return {Verdict::kNumber, {}, answer.number, {}, {}, false};
  switch (field.kind) {
    case FieldKind::kEncoding:
      return Value(answer.text, "the file has no XML declaration naming its encoding");
    case FieldKind::kFirstChild:
    case FieldKind::kChildCount:
      if (answer.kind == FieldAnswer::kEmpty)
        return Empty("special field " + *field.special + " names no node: " + WalkReason(trace.path, root));
      return Value(answer.text, {});
    case FieldKind::kTemplate: {
      if (answer.kind == FieldAnswer::kEmpty)
        return Empty("the template's container is not there: " + WalkReason(trace.path, root));
      const std::string where = Quoted(Below(root, trace.path.path));
      if (trace.items == 0)
        return Value(answer.text,
                     "a template with no items: " + where + " holds no element " + Quoted(trace.item_name) +
                         " " + Candidates(ChildNames(trace.path.end), trace.item_name, "child element"));
      return Value(answer.text, "the template expands to nothing over the " + std::to_string(trace.items) +
                                    " items " + Quoted(trace.item_name) + " of " + where);
    }
    default: break;
  }
  // A plain or starred field.
  std::string shown = Below(root, trace.path.path);
  if (trace.item) {
    shown = Below(ItemShown(trace, static_cast<std::size_t>(trace.wanted)), trace.inside.path);
  } else if (answer.kind == FieldAnswer::kEmpty && trace.wanted > 0) {
    // The items were scanned, and the wanted one is not among them.
    if (trace.items == 0)
      return Empty(Quoted(shown) + " holds no item " + Quoted(trace.item_name) + " " +
                   Candidates(ChildNames(trace.path.end), trace.item_name, "child element"));
    return Empty("unit " + std::to_string(trace.wanted) + " is past the last item: " + Quoted(shown) +
                 " holds " + std::to_string(trace.items) + " item" + (trace.items == 1 ? "" : "s") +
                 " named " + Quoted(trace.item_name));
  }
  if (answer.kind == FieldAnswer::kEmpty) {
    if (trace.item)
      return Empty(WalkReason(trace.inside, ItemShown(trace, static_cast<std::size_t>(trace.wanted))));
    return Empty(WalkReason(trace.path, root));
  }
  return Value(answer.text, Quoted(shown) + " is there, and its text is empty");
}

// What a value that holds a reference to an external parsed entity (which
// reads as written) says about it; empty when it holds none.
std::string UnreadEntitiesNote(xmldom::Document& document, const std::string& value) {
  std::string note;
  for (const xmldom::Document::ExternalEntity& entity : document.ExternalEntities()) {
    std::string reference;
    try {
      reference = platform::Utf8ToThreadAnsi("&" + entity.name + ";");
    } catch (const std::exception&) {
      continue;
    }
    if (value.find(reference) == std::string::npos) continue;
    note += (note.empty() ? "" : "; ") + reference + " stands as written: entity " + Quoted(entity.name) +
            " is external (" + Quoted(entity.system_id) + "), and the module never reads it";
  }
  return note;
}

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

Explainer::Explainer(const std::string& settings_file, Purpose purpose) {
  try {
    settings_ = xmldom::Document::FromFile(settings_file);
    settings_->SetOptions(0);
    Node* top = FindTopNode(*settings_, schema::Name(schema::kTop));
    Node* settings = top ? top->FindChild(schema::Name(schema::kSettings)) : nullptr;
    if (!settings) return;
    root_name_ = SettingText(settings, schema::Name(schema::kRootNode)).value_or("");
    if (purpose == Purpose::kFields) reading_ = ReadingOf(settings);
    keep_line_ends_ = LineEndsKeptOf(settings);
    if (std::optional<std::string> reading = SettingText(settings, schema::Name(schema::kReading)))
      reading_hint_ = ReadingHint(*reading);
    fields_ = settings->FindChild(schema::Name(schema::kFields));
  } catch (const xmldom::Error&) {
    fields_ = nullptr;
  }
}

Explainer::~Explainer() = default;

bool Explainer::Load(const std::string& file) {
  if (file == file_ && (document_ || load_problem_)) return document_ != nullptr;
  // The same file again after a fault dropped its document: read afresh,
  // as the module reads it.
  if (file != file_) reach_ = {};
  file_ = file;
  document_ = nullptr;
  load_problem_.reset();
  try {
    document_ = xmldom::Document::FromFile(file, reading_);
    document_->SetOptions(0);
  } catch (const xmldom::Error& error) {
    load_problem_ = LoadProblem(file, error);
  }
  return document_ != nullptr;
}

void Explainer::Record() {
  if (!document_ || reading_ != xmldom::Reading::kAsNeeded) return;
  if (document_->IsReadToEnd()) {
    reach_.to_end = true;
    return;
  }
  reach_.read = std::max(reach_.read, document_->BytesRead());
  const xmldom::Place place = document_->CheckedTo();
  if (!reach_.fault && place.offset >= reach_.place.offset) reach_.place = place;
}

Verdict Explainer::Fault(const std::string& file, const xmldom::Error& error) {
  if (reading_ == xmldom::Reading::kAsNeeded) {
    reach_.read = std::max(reach_.read, document_->BytesRead());
    reach_.fault = true;
    reach_.place = document_->CheckedTo();
    document_ = nullptr;
  }
  return LoadProblem(file, error);
}

bool Explainer::CheckedToEnd(const std::string& file) const {
  return file != file_ || reach_.to_end || reach_.place.line == 0;
}

std::optional<std::string> Explainer::PartReadNote(const std::string& file) {
  if (CheckedToEnd(file)) return std::nullopt;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  const std::string read = Grouped(reach_.read) + (error ? "" : " of " + Grouped(size)) + " bytes";
  const std::string place =
      "line " + std::to_string(reach_.place.line) + ", column " + std::to_string(reach_.place.column);
  if (reach_.fault)
    return "read as needed: reading stopped at the fault, " + place + ", with " + read + " read";
  return "read as needed: checked up to " + place + ", with " + read +
         " read; a fault after that point would not show";
}

std::optional<Verdict> Explainer::FileProblem(const std::string& file) {
  std::optional<Verdict> problem = FileVerdict(file);
  Record();
  return problem;
}

std::optional<Verdict> Explainer::FileVerdict(const std::string& file) {
  if (!Load(file)) return load_problem_;
  try {
    if (FindTopNode(*document_, root_name_)) return std::nullopt;
  } catch (const xmldom::Error& error) {
    // Read as needed: a fault before the top element.
    if (!IsReadingFault(error)) throw;
    return Fault(file, error);
  }
  Node* root = document_->RootElement();
  Verdict verdict = Error("the file holds no top-level element named " + Quoted(root_name_) +
                          " as the settings' RootNode says (it holds " +
                          (root ? Quoted(root->Name()) : std::string("none")) + ")");
  if (std::optional<std::string> hint = RootNodeHint(root_name_)) verdict.reason += "; " + *hint;
  verdict.whole_file = true;
  verdict.another_kind = root != nullptr;
  return verdict;
}

Node* Explainer::FieldNode(int index) {
  Node* field = fields_ && index >= 0 ? fields_->FirstChild() : nullptr;
  for (int i = 0; field && i < index; ++i) field = field->NextSibling();
  return field;
}

Verdict Explainer::Field(const std::string& file, int index, int unit) {
  Verdict verdict = FieldVerdict(file, index, unit);
  Record();
  // An element of the definition spelt wrong leaves the field without it
  // (a template read as a plain field): the likely reason for what it gives.
  Node* node = FieldNode(index);
  if (verdict.reason.empty() || verdict.whole_file || !node || node->Kind() != NodeKind::kElement)
    return verdict;
  static const std::vector<std::string> kKnown = schema::NamesIn(schema::Parent::kField);
  for (Node* child = node->FirstChild(); child; child = child->NextSibling()) {
    if (child->Kind() != NodeKind::kElement) continue;
    const std::string name(child->Name());
    if (std::find(kKnown.begin(), kKnown.end(), name) != kKnown.end()) continue;
    if (const std::string near = NearestName(name, kKnown); !near.empty())
      verdict.reason += "; the field's <" + name +
                        "> is no element the module knows, so the field is read "
                        "without it: did you mean <" +
                        near + ">?";
  }
  return verdict;
}

Verdict Explainer::FieldVerdict(const std::string& file, int index, int unit) {
  Node* node = FieldNode(index);
  if (!node) return Error("the settings have no field " + std::to_string(index));
  const FieldDefinition field = ReadFieldDefinition(node);
  if (!field.element) return Error("field " + std::to_string(index) + " is no element");
  if (!Load(file)) return *load_problem_;

  FieldTrace trace;
  try {
    Verdict verdict = Answered(ReadField(*document_, root_name_, field, unit, &trace), field, trace);
    if (verdict.kind == Verdict::kValue) verdict.reason += UnreadEntitiesNote(*document_, verdict.value);
    // A path that matched nothing may be written as the settings never read one.
    if (verdict.kind == Verdict::kEmpty && field.path)
      if (std::optional<std::string> hint = PathHint(*field.path, root_name_)) verdict.reason += "; " + *hint;
    if (!verdict.reason.empty() && verdict.kind != Verdict::kError && field.path &&
        (field.kind == FieldKind::kTemplate || IsSpecial(field.kind)))
      if (std::optional<std::string> hint = StarHint(*field.path, IsSpecial(field.kind)))
        verdict.reason += "; " + *hint;
    return verdict;
  } catch (const std::exception& e) {
    // Read as needed: the part of the file the field needed holds a fault,
    // which is the file's reason, as a whole reading gives it.
    if (const auto* error = dynamic_cast<const xmldom::Error*>(&e); error && IsReadingFault(*error))
      return Fault(file, *error);
    const std::string root = trace.top ? std::string(trace.top->Name()) : std::string();
    switch (trace.stage) {
      case FieldTrace::kDefinition:
        return Error(std::string("the field's <") + trace.unreadable +
                     "> in the settings holds more than a text");
      case FieldTrace::kTop:
        if (std::optional<Verdict> problem = FileVerdict(file)) return *problem;
        break;
      case FieldTrace::kFirstChild:
        return Error("special field 2 asks for the first child of " + Quoted(Below(root, trace.path.path)) +
                     ", which has no children");
      case FieldTrace::kText:
        if (field.kind == FieldKind::kTemplate)
          return Error("the template reads " + Quoted(trace.inside.path) + " in item " +
                       std::to_string(trace.items) + ": " +
                       TextProblem(trace.read, Below(ItemShown(trace, trace.items), trace.inside.path)));
        if (trace.item)
          return Error(TextProblem(trace.read, Below(ItemShown(trace, static_cast<std::size_t>(trace.wanted)),
                                                     trace.inside.path)));
        return Error(TextProblem(trace.read, Below(root, trace.path.path)));
      default: break;
    }
    return Error(std::string("reading the file failed: ") + e.what());
  }
}

std::optional<SettingsFault> Explainer::Unfillable(int index) {
  Node* node = FieldNode(index);
  if (!node) return std::nullopt;
  const std::string head = "field " + std::to_string(index);
  const FieldDefinition field = ReadFieldDefinition(node);
  if (!field.element)
    return SettingsFault{settings_->PlaceOf(node).line,
                         head + " is " + NodeKindName(node->Kind()) +
                             ", not an element: it takes a field number, but no value"};
  // The text the field's kind needs and cannot read, as the field reader
  // meets it.
  const char* unreadable = !field.special                                           ? Name(schema::kSpecial)
                           : field.kind == FieldKind::kUnreadable                   ? Name(schema::kTemplate)
                           : field.kind != FieldKind::kEncoding && !field.path      ? Name(schema::kXPath)
                           : field.kind == FieldKind::kTemplate && !field.separator ? Name(schema::kDiv)
                                                                                    : nullptr;
  if (!unreadable) return std::nullopt;
  return SettingsFault{
      settings_->PlaceOf(node->FindChild(unreadable)).line,
      head + ": its <" + unreadable + "> holds more than a text, which the module cannot read"};
}

bool Explainer::HasItems(int index) {
  Node* node = FieldNode(index);
  return node && ReadFieldDefinition(node).kind == FieldKind::kStarred;
}

std::optional<std::string> Explainer::EditProblem(int index) {
  Node* field = FieldNode(index);
  if (!field) return "the settings have no field " + std::to_string(index);
  if (field->Kind() != NodeKind::kElement) return "field " + std::to_string(index) + " is no element";
  std::optional<std::string> templ = SettingText(field, Name(schema::kTemplate));
  std::optional<std::string> special = SettingText(field, Name(schema::kSpecial));
  std::optional<std::string> path = SettingText(field, Name(schema::kXPath));
  for (auto [text, name] : {std::pair{&templ, Name(schema::kTemplate)},
                            {&special, Name(schema::kSpecial)},
                            {&path, Name(schema::kXPath)}}) {
    if (!*text) return std::string("the field's <") + name + "> in the settings holds more than a text";
  }
  // The node the path names; an empty path names the top element.
  const std::string node = path->empty() ? std::string("the top element") : Quoted(*path);
  if (!templ->empty())
    return "it is a template field: its value is put together from the items of " + node +
           ", so it cannot be changed";
  if (*special == "1")
    return std::string("it is a special field (the file's encoding), which cannot be changed");
  if (*special == "2")
    return "it is a special field (the name of the first child of " + node + "), which cannot be changed";
  if (*special == "3")
    return "it is a special field (the number of children of " + node + "), which cannot be changed";
  if (!special->empty())
    return "its <special> " + Quoted(*special) + " marks it as a special field, which cannot be changed";
  if (path->empty()) return std::string("the field has no <xpath>, so it names nothing to change");
  return std::nullopt;
}

std::optional<std::string> Explainer::TextToWrite() {
  if (!document_ || !document_->IsModified()) return std::nullopt;
  return vormel::TextToWrite(*document_, keep_line_ends_);
}

std::optional<std::string> Explainer::UnwritableChanges() {
  if (!document_ || !document_->IsModified() ||
      xmldom::ReadsBackAs(vormel::TextToWrite(*document_, keep_line_ends_), *document_))
    return std::nullopt;
  return "the text the changes give would not read back as the changed document, so the module does not write "
         "it (the whole batch is dropped)";
}

ChangeVerdict Explainer::Change(const std::string& file, int index, int unit, const std::string& value) {
  if (std::optional<std::string> problem = EditProblem(index)) return {*problem, -1, false};
  if (std::optional<Verdict> problem = FileProblem(file)) return {problem->reason, -1, false};
  const std::string path = *SettingText(FieldNode(index), Name(schema::kXPath));
  // The change as the module makes it, by the module's own routine: what a
  // refused change made on the way is undone, so that later changes of the
  // batch see the document the module holds.
  ChangeTrace trace;
  ChangeVerdict verdict;
  try {
    const bool applied =
        MakeChange(*document_, root_name_, path, unit, platform::SystemAnsiToUtf8(value), &trace);
    verdict.item = trace.item;
    verdict.added = trace.added;
    if (!applied) {
      const std::string shown = Below(std::string(trace.top->Name()), trace.container_path);
      verdict.refused =
          unit < 0 ? std::string("--new makes a new item, so there is nothing to remove")
                   : "unit " + std::to_string(unit + 1) + " is past the last item: " + Quoted(shown) +
                         " holds " + std::to_string(trace.count) + " item" + (trace.count == 1 ? "" : "s") +
                         " named " + Quoted(trace.item_name) + ", so there is nothing to remove";
    }
    return verdict;
  } catch (const xmldom::Error& error) {
    const std::string root = trace.top ? std::string(trace.top->Name()) : std::string();
    std::string shown = Below(root, trace.container_path);
    if (trace.item >= 0)
      shown = Below(trace.item_name + "[" + std::to_string(trace.item + 1) + "]", trace.subpath);
    Node* target = trace.target;
    if (target && target->Kind() == NodeKind::kElement && error.code() == xmldom::ErrorCode::kNotSingleText) {
      verdict.refused = TextProblem(target, shown);
      if (verdict.refused.ends_with("so it has no value"))
        verdict.refused.replace(verdict.refused.size() - 12, 12, "so it cannot be set");
      return verdict;
    }
    verdict.refused = "the change cannot be made in " + Quoted(shown) + ": " + MidSentence(error.reason());
    return verdict;
  }
}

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

std::string MidSentence(const std::string& reason) {
  std::string text = reason;
  auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (text.size() > 1 && capital(text[0]) && !capital(text[1])) text[0] = xmldom::AsciiLower(text[0]);
  return text;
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
  // A value has a reason only for what it holds that is not read.
  return verdict.reason;
}

}  // namespace vormel::cli
