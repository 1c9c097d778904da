// The character entities of HTML 4 (its Latin-1, symbol and special sets, 253
// names with the apos that XHTML adds), and the public document types whose
// DTDs declare them. A document naming one of these reads the references as
// the characters they stand for, without the DTD ever being read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vormel::xmldom {

struct NamedCharacter {
  const char* name;
  char32_t code;
};

inline constexpr std::size_t kHtmlEntityCount = 253;
extern const NamedCharacter kHtmlEntities[kHtmlEntityCount];

// True when `public_id`, a document type's public identifier, names a DTD
// known to declare these entities (XHTML 1.0, 1.1 and Basic, HTML 4.01, RSS
// 0.91); letter case is not compared.
bool DeclaresHtmlEntities(std::string_view public_id);

// The entities as declarations of a DTD subset (the five that XML itself
// predefines left out), built for each document that asks: they are kept in
// no static that an exit would tear down under a parse.
std::string HtmlEntityDeclarations();

}  // namespace vormel::xmldom
