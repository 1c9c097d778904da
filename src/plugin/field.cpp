#include "plugin/field.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "plugin/schema.h"
#include "xmlpath/shared.h"

namespace vormel {

namespace {

using schema::Name;
using xmldom::Document;
using xmldom::Node;

[[noreturn]] void Unreadable(const char* child, FieldTrace* trace) {
  if (trace) {
    trace->stage = FieldTrace::kDefinition;
    trace->unreadable = child;
  }
  throw FieldError(std::string("the field's ") + child + " holds more than a text");
}

void Enter(FieldTrace* trace, FieldTrace::Stage stage) {
  if (trace) trace->stage = stage;
}

// Walks `path` from `start` in lookup mode, recording the walk in `traced`.
Node* WalkPath(Node* start, std::string_view path, TracedWalk* traced) {
  if (!traced) return Walk(start, SplitPath(path), WalkMode::kLookup);
  traced->start = start;
  traced->path = std::string(path);
  traced->steps = SplitPath(path);
  traced->walk.clear();
  traced->end = Walk(start, traced->steps, WalkMode::kLookup, &traced->walk);
  return traced->end;
}

// The text of `node` in the host code page.
std::string TextOf(Node* node, FieldTrace* trace) {
  if (trace) {
    trace->stage = FieldTrace::kText;
    trace->read = node;
  }
  return platform::Utf8ToThreadAnsi(node->Text());
}

FieldAnswer String(std::string text, FieldTrace* trace) {
  Enter(trace, FieldTrace::kDone);
  return {FieldAnswer::kString, std::move(text), 0};
}

FieldAnswer Empty(FieldTrace* trace) {
  Enter(trace, FieldTrace::kDone);
  return {};
}

// A template cut once into its turns: literal text, then the path of the
// placeholder that follows it. Literal text after the last placeholder ends
// the expansion, with no placeholder of its own.
struct Turn {
  std::string literal;
  bool placeholder = false;
  std::string path;
  PathSteps steps;
};

std::vector<Turn> CutTemplate(const std::string& templ) {
  std::vector<Turn> turns;
  std::string rest = templ;
  while (!rest.empty()) {
    Turn& turn = turns.emplace_back();
    turn.placeholder = rest.find('[') != std::string::npos;
    turn.literal = TakeToken(rest, '[');
    if (!turn.placeholder) break;
    turn.path = TakeToken(rest, ']');
    turn.steps = SplitPath(turn.path);
  }
  return turns;
}

FieldAnswer ReadTemplate(Node* top, const FieldDefinition& field, FieldTrace* trace) {
  const std::string& path = *field.path;
  // The container is the path up to its last "/" (a final "/" does not
  // count); the items are its children named by the rest.
  const std::size_t slash = path.size() > 1 ? path.rfind('/', path.size() - 2) : std::string::npos;
  const std::string_view container_path =
      slash == std::string::npos ? std::string_view() : std::string_view(path).substr(0, slash + 1);
  std::string item_name = platform::ThreadAnsiToUtf8(
      slash == std::string::npos ? path : std::string_view(path).substr(slash + 1));
  if (trace) trace->item_name = item_name;
  Enter(trace, FieldTrace::kPath);
  Node* container = WalkPath(top, container_path, trace ? &trace->path : nullptr);
  if (!container) return Empty(trace);
  if (!field.separator) Unreadable(Name(schema::kDiv), trace);

  const std::vector<Turn> turns = CutTemplate(*field.templ);
  std::string text;
  Enter(trace, FieldTrace::kItems);
  for (Node* item = container->FirstChild(); item; item = item->NextSibling()) {
    if (item->Name() != item_name) continue;
    if (trace) {
      ++trace->items;
      trace->item = item;
    }
    if (!text.empty()) text += *field.separator;
    for (const Turn& turn : turns) {
      text += turn.literal;
      if (!turn.placeholder) break;
      Node* at;
      if (trace) {
        trace->stage = FieldTrace::kInside;
        trace->inside.start = item;
        trace->inside.path = turn.path;
        trace->inside.steps = turn.steps;
        trace->inside.walk.clear();
        at = trace->inside.end = Walk(item, turn.steps, WalkMode::kLookup, &trace->inside.walk);
      } else {
        at = Walk(item, turn.steps, WalkMode::kLookup);
      }
      if (at) text += TextOf(at, trace);
      Enter(trace, FieldTrace::kItems);
    }
  }
  return String(std::move(text), trace);
}

// A plain field, or a starred one: the item number unit + 1 among the
// container's children of the item name, then the path inside it.
FieldAnswer ReadPlainOrStarred(Node* top, const FieldDefinition& field, int unit, FieldTrace* trace) {
  // Cut as TakeToken cuts: the container path before the first "*", then the
  // item name up to the next "/" and the subpath after it.
  const std::string_view path = *field.path;
  const std::size_t star = path.find('*');
  const std::string_view head = path.substr(0, star);
  const std::string_view rest = star == std::string_view::npos ? std::string_view() : path.substr(star + 1);
  Enter(trace, FieldTrace::kPath);
  Node* node = WalkPath(top, head, trace ? &trace->path : nullptr);
  if (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string item_name = platform::ThreadAnsiToUtf8(rest.substr(0, slash));
    const std::string_view subpath =
        slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (!node) return Empty(trace);
    const std::int64_t wanted = unit < 0 ? 1 : static_cast<std::int64_t>(unit) + 1;
    Enter(trace, FieldTrace::kItems);
    std::int64_t seen = 0;
    Node* item = node->FirstChild();
    for (; item; item = item->NextSibling())
      if (item->Name() == item_name && ++seen == wanted) break;
    if (trace) {
      trace->item_name = std::move(item_name);
      trace->wanted = wanted;
      trace->items = static_cast<std::size_t>(seen);
      trace->item = item;
    }
    if (!item) return Empty(trace);
    Enter(trace, FieldTrace::kInside);
    node = WalkPath(item, subpath, trace ? &trace->inside : nullptr);
  }
  if (!node) return Empty(trace);
  return String(TextOf(node, trace), trace);
}

// Decides the kind, units and editability from the texts already in `field`.
void Classify(FieldDefinition& field) {
  const bool star = field.path && field.path->find('*') != std::string::npos;
  const char digit = field.special && field.special->size() == 1 ? field.special->front() : '\0';
  if (!field.special) field.kind = FieldKind::kUnreadable;
  else if (digit == '1') field.kind = FieldKind::kEncoding;
  else if (digit == '2') field.kind = FieldKind::kFirstChild;
  else if (digit == '3') field.kind = FieldKind::kChildCount;
  else if (!field.templ) field.kind = FieldKind::kUnreadable;
  else if (!field.templ->empty()) field.kind = FieldKind::kTemplate;
  else field.kind = star ? FieldKind::kStarred : FieldKind::kPlain;

  // Units and edits look at whether "special" is set at all, not at what it says.
  if (!field.special) field.units = std::nullopt;
  else if (!field.special->empty()) field.units = false;
  else if (!field.path) field.units = std::nullopt;
  else field.units = star;

  field.editable = field.special && field.special->empty() && field.templ && field.templ->empty() &&
                   field.path && !field.path->empty();
}

// Where a starred change goes among the container's children.
struct ItemChoice {
  bool is_new;
  std::size_t position;
  Node* item;         // the chosen existing item, when not new
  std::int64_t seen;  // items of the name up to the chosen one, or all of them
};

ItemChoice ChooseItem(Node* container, const std::string& item_name, int unit) {
  bool is_new = unit == -1;
  std::int64_t wanted = unit == -1 ? 1 : static_cast<std::int64_t>(unit) + 1;
  std::int64_t seen = 0;
  std::size_t position = 0;
  std::size_t last_item_position = 0;
  bool any = false;
  for (Node* child = container->FirstChild(); child; child = child->NextSibling(), ++position) {
    if (child->Name() != item_name) continue;
    any = true;
    last_item_position = position;
    if (++seen == wanted) return {is_new, position, is_new ? nullptr : child, seen};
  }
  // Fewer items than wanted: a new one after the last, or the first child.
  return {true, any ? last_item_position + 1 : 0, nullptr, seen};
}

// True when an item holds nothing a user wrote into it: no child nodes, and
// no attributes but namespace declarations and those the DTD only defaults.
// Removing such an item loses nothing; removing one that still holds an
// attribute would take what no field named.
bool NothingLeftIn(Node* item) {
  if (item->HasChildNodes()) return false;
  for (Node* a = item->FirstAttribute(); a; a = a->NextAttribute()) {
    const std::string_view name = a->Name();
    const bool declaration = name == "xmlns" || name.substr(0, 6) == "xmlns:";
    if (!declaration && !a->IsDefaulted()) return false;
  }
  return true;
}

}  // namespace

FieldDefinition DefineField(FieldTexts texts) {
  FieldDefinition field;
  field.special = std::move(texts.special);
  field.path = std::move(texts.xpath);
  field.templ = std::move(texts.templ);
  field.separator = std::move(texts.div);
  Classify(field);
  return field;
}

FieldDefinition ReadFieldDefinition(Node* node) {
  FieldDefinition field;
  if (!node || node->Kind() != xmldom::NodeKind::kElement) {
    field.element = false;
    field.special = field.path = field.templ = field.separator = std::nullopt;
    Classify(field);
    return field;
  }
  auto read = [node](std::string_view name, std::optional<std::string>& text) {
    Node* child = node->FindChild(name);
    if (!child) return;
    try {
      text = platform::Utf8ToThreadAnsi(child->Text());
    } catch (const xmldom::Error&) {
      text = std::nullopt;
    }
  };
  // What the kind does not use is not read and stays empty: a special field
  // has no template, special 1 no path, and only a template a separator.
  read(Name(schema::kSpecial), field.special);
  const char digit = field.special && field.special->size() == 1 ? field.special->front() : '\0';
  const bool is_special = digit == '1' || digit == '2' || digit == '3';
  if (digit != '1') read(Name(schema::kXPath), field.path);
  if (!is_special) read(Name(schema::kTemplate), field.templ);
  if (field.templ && !field.templ->empty()) read(Name(schema::kDiv), field.separator);
  Classify(field);
  return field;
}

FieldAnswer ReadField(Document& document, std::string_view root_name, const FieldDefinition& field, int unit,
                      FieldTrace* trace) {
  Enter(trace, FieldTrace::kDefinition);
  if (!field.special) Unreadable(Name(schema::kSpecial), trace);
  if (field.kind == FieldKind::kEncoding) {
    Enter(trace, FieldTrace::kEncoding);
    return String(platform::Utf8ToThreadAnsi(document.Encoding()), trace);
  }
  if (!field.path) Unreadable(Name(schema::kXPath), trace);
  Enter(trace, FieldTrace::kTop);
  Node* top = FindTopNode(document, root_name);
  if (!top) throw FieldError("the document has no top-level element of the configured name");
  if (trace) trace->top = top;

  switch (field.kind) {
    case FieldKind::kFirstChild:
    case FieldKind::kChildCount: {
      Enter(trace, FieldTrace::kPath);
      Node* node = WalkPath(top, *field.path, trace ? &trace->path : nullptr);
      if (!node) return Empty(trace);
      if (field.kind == FieldKind::kChildCount) {
        Enter(trace, FieldTrace::kDone);
        return {FieldAnswer::kNumber, {}, static_cast<std::int32_t>(node->ChildCount())};
      }
      if (trace) {
        trace->stage = FieldTrace::kFirstChild;
        trace->read = node;
      }
      Node* first = node->FirstChild();
      if (!first) throw FieldError("the node has no child nodes");
      return String(platform::Utf8ToThreadAnsi(first->Name()), trace);
    }
    case FieldKind::kTemplate: return ReadTemplate(top, field, trace);
    case FieldKind::kStarred:
    case FieldKind::kPlain: return ReadPlainOrStarred(top, field, unit, trace);
    case FieldKind::kUnreadable:
    case FieldKind::kEncoding: break;
  }
  // Not special, and the template cannot be read.
  Unreadable(Name(schema::kTemplate), trace);
}

bool ChangeField(Document& document, std::string_view root_name, std::string path, int unit,
                 const std::string& new_value, ChangeTrace* trace) {
  ChangeTrace local;
  ChangeTrace& t = trace ? *trace : local;
  t.top = FindTopNode(document, root_name);
  if (!t.top) throw FieldError("the document has no top-level element of the configured name");
  const bool starred = path.find('*') != std::string::npos;
  t.container_path = TakeToken(path, '*');
  Node* node = ResolvePath(t.top, t.container_path);
  if (!starred) {
    t.target = node;
    if (!new_value.empty()) {
      node->SetText(new_value);
    } else {
      DeletePathTarget(t.top, t.container_path);
    }
    return true;
  }
  t.item_name = platform::ThreadAnsiToUtf8(TakeToken(path, '/'));
  t.subpath = path;
  ItemChoice choice = ChooseItem(node, t.item_name, unit);
  t.count = choice.seen;
  if (!new_value.empty()) {
    Node* item = choice.is_new ? node->InsertElement(choice.position, t.item_name) : choice.item;
    t.added = choice.is_new;
    t.item = unit == -1 ? 0 : choice.is_new ? static_cast<int>(choice.seen) : unit;
    t.target = ResolvePath(item, t.subpath);
    t.target->SetText(new_value);
    return true;
  }
  if (choice.is_new) return false;
  t.item = unit;
  if (!t.subpath.empty()) {
    DeletePathTarget(choice.item, t.subpath);
    if (NothingLeftIn(choice.item)) node->RemoveChild(choice.item);
  } else {
    node->RemoveChild(choice.item);
  }
  return true;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  if (!out.empty() && !out.ends_with("\r\n")) out += "\r\n";
  return out;
}

std::string TextToWrite(Document& document, bool keep_line_ends) {
  return keep_line_ends ? document.SaveText(xmldom::LineEnds::kKeep) : WithCrLf(document.SaveText());
}

bool MakeChange(Document& document, std::string_view root_name, const std::string& path, int unit,
                const std::string& new_value, ChangeTrace* trace) {
  document.ReadToEnd();
  document.BeginChange();
  try {
    document.SetOptions(xmldom::doNodeAutoCreate);
    const bool applied = ChangeField(document, root_name, path, unit, new_value, trace);
    document.SetOptions(0);
    document.CommitChange();
    return applied;
  } catch (...) {
    document.SetOptions(0);
    document.RollbackChange();
    throw;
  }
}

namespace {

// The text of the first child `id` of the settings element, looked up
// without creating it; none when it is missing or holds more than a text.
std::optional<std::string_view> SettingText(Node* settings, schema::Id id) {
  Node* child = settings ? settings->FindChild(Name(id)) : nullptr;
  if (!child) return std::nullopt;
  try {
    return child->Text();
  } catch (const xmldom::Error&) {
    return std::nullopt;
  }
}

}  // namespace

xmldom::Reading ReadingNamed(std::string_view text) {
  return schema::Says(schema::kReading, text, "as-needed") ? xmldom::Reading::kAsNeeded
                                                           : xmldom::Reading::kWhole;
}

xmldom::Reading ReadingOf(Node* settings) {
  std::optional<std::string_view> text = SettingText(settings, schema::kReading);
  return text ? ReadingNamed(*text) : xmldom::Reading::kWhole;
}

bool LineEndsKeptNamed(std::string_view text) { return schema::Says(schema::kLineEnds, text, "keep"); }

bool LineEndsKeptOf(Node* settings) {
  std::optional<std::string_view> text = SettingText(settings, schema::kLineEnds);
  return text && LineEndsKeptNamed(*text);
}

}  // namespace vormel
