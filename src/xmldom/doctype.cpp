// The handlers of the document type declaration: the declaration kept as
// written, the entities and attribute defaults it declares, and what is
// never read (external subsets and entities) passed over or kept as written.
#include <expat.h>

#include <string>
#include <string_view>

#include "xmldom/html_entities.h"
#include "xmldom/parser.h"

namespace vormel::xmldom {

namespace {

// Expanding nested entity references recurses inside the parser, so a
// document may declare only a few entities whose text refers to others (which
// bounds the nesting), and a few parameter entities.
constexpr int kMaxReferringEntities = 64;
constexpr int kMaxParameterEntities = 256;

// Calls `markup(i)` at each character of the document type declaration
// `text` that stands outside its literals, comments and processing
// instructions; `markup` answers where the walk goes on (an index past i), or
// npos to stop it. A literal, comment or processing instruction that does
// not end ends the walk.
template <typename Markup>
void WalkDeclarations(std::string_view text, Markup markup) {
  for (std::size_t i = 0; i < text.size();) {
    std::string_view rest = text.substr(i);
    std::string_view until;
    std::size_t body = i;  // where the text that the closing delimiter ends starts
    if (rest.starts_with("<!--")) {
      until = "-->";
      body = i + 4;
    } else if (rest.starts_with("<?")) {
      until = "?>";
      body = i + 2;
    } else if (rest[0] == '"' || rest[0] == '\'') {
      until = rest.substr(0, 1);
      body = i + 1;
    }
    if (!until.empty()) {
      std::size_t end = text.find(until, body);
      if (end == std::string_view::npos) return;
      i = end + until.size();
      continue;
    }
    i = markup(i);
    if (i == std::string_view::npos) return;
  }
}

}  // namespace

void ExpatReader::CheckDeclarationNames(std::string_view text) {
  if (d_.form == TextForm::kUtf8 || d_.form == TextForm::kUtf8Bom) return;
  WalkDeclarations(text, [&](std::size_t i) -> std::size_t {
    if (static_cast<unsigned char>(text[i]) < 0x80) return i + 1;
    std::size_t at = i;
    long c = DecodeUtf8(text, i);
    if (c < 0) return std::string_view::npos;
    if (!IsNameChar(c)) {
      std::size_t from = text.find_last_of(" \t\r\n<(|%", at) + 1;
      std::size_t to = text.find_first_of(" \t\r\n>)|;", at);
      const std::string name(text.substr(from, to == std::string_view::npos ? to : to - from));
      Fail(ErrorCode::kInvalidName,
           "the name \"" + name +
               "\" in the document type declaration holds a character that is not allowed in names",
           name);
      return std::string_view::npos;
    }
    return i;
  });
}

// Whether the internal subset in the document type declaration `text`
// refers to a parameter entity ("%name;" outside its literals): what that
// entity declares is not known here when it is external, and XML leaves an
// undeclared entity to a validating reader once there is one.
bool RefersToParameterEntity(std::string_view text) {
  bool found = false;
  WalkDeclarations(text, [&](std::size_t i) -> std::size_t {
    // "<!ENTITY % name" declares one: the "%" is followed by white space.
    if (text[i] != '%' || i + 1 >= text.size() || TextJoin::IsBlank(text.substr(i + 1, 1))) return i + 1;
    found = true;
    return std::string_view::npos;
  });
  return found;
}

void XMLCALL ExpatReader::OnDoctypeStart(void* self_ptr, const XML_Char* name, const XML_Char* sysid,
                                         const XML_Char* pubid, int) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
  self->builder_.CheckName(name);
  self->doctype_.in_doctype = true;
  self->doctype_.name = name;
  self->doctype_.unread_declarations = sysid || pubid;
}

void XMLCALL ExpatReader::OnDoctypeEnd(void* self_ptr) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
  self->doctype_.in_doctype = false;
  const Span at = self->CurrentEvent();
  const std::size_t top_end = self->builder_.top_end();
  std::string_view raw = self->input_.Raw(top_end, at.end);
  std::string text = self->input_.Decode(raw);
  std::size_t body = text.find_first_not_of(" \t\n\r");
  if (body == std::string::npos) body = 0;
  self->CheckDeclarationNames(text);
  if (RefersToParameterEntity(text)) self->doctype_.unread_declarations = true;
  // Where it stands in the source, for a write that keeps the file's line
  // ends (the value has them as LF); white space is one byte a character
  // but in the wide forms, where it is two.
  std::size_t source_begin = kNoSource;
  if (self->d_.form != TextForm::kUtf16Le && self->d_.form != TextForm::kUtf16Be) {
    std::size_t raw_body = raw.find_first_not_of(" \t\n\r");
    if (raw_body != std::string_view::npos) source_begin = top_end + raw_body;
  } else if (body < text.size()) {
    source_begin = top_end + 2 * body;
  }
  std::string_view all(text);
  self->builder_.DocumentType(self->doctype_.name, all.substr(0, body), all.substr(body), source_begin, at);
}

void XMLCALL ExpatReader::OnAttlistDecl(void* self_ptr, const XML_Char* element, const XML_Char* attribute,
                                        const XML_Char*, const XML_Char* value, int) {
  // #IMPLIED and #REQUIRED give no default; the parser keeps the first
  // declaration of an attribute and passes later ones over.
  if (!value) return;
  auto* self = static_cast<ExpatReader*>(self_ptr);
  auto& defaults = self->d_.attribute_defaults;
  defaults.try_emplace(std::string(element) + '\0' + attribute,
                       Document::Impl::AttributeDefault{value, defaults.size()});
}

void XMLCALL ExpatReader::OnEntityDecl(void* self_ptr, const XML_Char* name, int is_parameter_entity,
                                       const XML_Char* value, int value_length, const XML_Char*,
                                       const XML_Char* system_id, const XML_Char* public_id,
                                       const XML_Char* notation) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
  self->builder_.CheckName(name);
  if (!self->builder_.CheckNoColon(name, "entity name")) return;
  if (is_parameter_entity) {
    if (++self->doctype_.parameter_entities > kMaxParameterEntities)
      self->Fail(ErrorCode::kLimit, "too many parameter entities");
    return;
  }
  self->doctype_.entities_declared = true;
  if (system_id && !notation) {
    self->doctype_.external_entities.emplace(std::string(system_id) + '\0' + (public_id ? public_id : ""),
                                             name);
    self->d_.external_entities.push_back({name, system_id});
  }
  if (!value) return;
  std::string_view text(value, static_cast<std::size_t>(value_length));
  for (std::size_t i = text.find('&'); i != std::string_view::npos; i = text.find('&', i + 1)) {
    if (i + 1 < text.size() && text[i + 1] == '#') continue;
    if (++self->doctype_.referring_entities > kMaxReferringEntities)
      self->Fail(ErrorCode::kLimit, "too many entities that refer to other entities");
    break;
  }
}

// expat skips a reference to an entity it was not shown: one that the
// external subset or an external parameter entity (never read) may declare,
// or that an internal parameter entity might have; it does so only where XML
// leaves an undeclared entity to a validating reader. The reference in a
// text reads as written, so the reader sees where it stands, and the text's
// source keeps it. Where the document type shows no such declarations the
// document is refused whatever the parser did. A skipped parameter entity
// would only declare more.
void XMLCALL ExpatReader::OnSkippedEntity(void* self_ptr, const XML_Char* name, int is_parameter_entity) {
  auto* self = static_cast<ExpatReader*>(self_ptr);
  self->builder_.CheckName(name);
  if (is_parameter_entity) return;
  if (!self->doctype_.unread_declarations) {
    self->Fail(ErrorCode::kUndeclaredEntity, "undefined entity \"" + std::string(name) + "\"", name);
    return;
  }
  self->builder_.Reference(name);
}

// The declared external entity that a reference in the content names, by its
// identifiers; where several share them, the one the input shows at the
// parser's place.
std::string ExpatReader::ExternalEntityName(const XML_Char* system_id, const XML_Char* public_id) const {
  auto [first, last] = doctype_.external_entities.equal_range(std::string(system_id ? system_id : "") + '\0' +
                                                              (public_id ? public_id : ""));
  if (first == last) return {};
  if (std::next(first) != last) {
    const std::string here = ReferenceHere();
    for (auto it = first; it != last; ++it)
      if (it->second == here) return here;
  }
  return first->second;
}

int XMLCALL ExpatReader::OnExternalEntity(XML_Parser parser, const XML_Char* context, const XML_Char*,
                                          const XML_Char* system_id, const XML_Char* public_id) {
  // Nothing external is ever read. The external DTD subset and external
  // parameter entities (no context) are passed over, as a parser that does
  // not validate may; a reference to an external parsed entity in the
  // content reads as written, as one to an entity nothing here declares.
  auto* self = static_cast<ExpatReader*>(XML_GetUserData(parser));
  if (self->failure_ || !self->error_.empty()) return XML_STATUS_ERROR;
  if (context) {
    try {
      const std::string name = self->ExternalEntityName(system_id, public_id);
      if (name.empty()) return XML_STATUS_ERROR;
      self->builder_.Reference(name);
      return XML_STATUS_OK;
    } catch (...) {
      self->Abort(std::current_exception());
      return XML_STATUS_ERROR;
    }
  }
  // An external parameter entity or subset: what it declares is not known.
  self->doctype_.unread_declarations = true;
  if (!public_id || !DeclaresHtmlEntities(public_id)) return XML_STATUS_OK;
  // A DTD known to declare the HTML entities: its declarations of them are
  // given in its place, so they read as their characters everywhere.
  try {
    const std::string declarations = HtmlEntityDeclarations();
    XML_Parser subset = XML_ExternalEntityParserCreate(parser, nullptr, "UTF-8");
    if (!subset) return XML_STATUS_ERROR;
    XML_Status status =
        XML_Parse(subset, declarations.data(), static_cast<int>(declarations.size()), XML_TRUE);
    XML_ParserFree(subset);
    return status;
  } catch (...) {
    self->Abort(std::current_exception());
    return XML_STATUS_ERROR;
  }
}

}  // namespace vormel::xmldom
