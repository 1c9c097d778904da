/*
 * Answers questions about the settings table: the element names under a parent, the row for an
 * exact name, and the known word a text says once the white space around it is trimmed. Says is
 * built on WordOf.
 */
#include "plugin/schema.h"

namespace vormel::schema {

namespace {

// A setting's word without the ASCII white space around it.
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  // For "  keep\n", first is 2 and the last non-space is 5, so the length is 4 and the result is
  // "keep".
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

std::vector<std::string> NamesIn(Parent parent) {
  std::vector<std::string> names;
  for (const Element& element : kElements)
    if (element.parent == parent) names.emplace_back(element.name);
  return names;
}

const Element* Find(std::string_view name) {
  for (const Element& element : kElements)
    if (name == element.name) return &element;
  return nullptr;
}

std::string_view WordOf(Id id, std::string_view text) {
  const std::string_view word = Trimmed(text);
  for (std::string_view known : kElements[id].words)
    if (!known.empty() && known == word) return known;
  return {};
}

bool Says(Id id, std::string_view text, std::string_view word) {
  // WordOf gives "" when nothing matches, so an empty `word` would otherwise answer true.
  return !word.empty() && WordOf(id, text) == word;
}

}  // namespace vormel::schema
