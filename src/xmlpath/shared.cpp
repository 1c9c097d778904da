#include "xmlpath/shared.h"

namespace vormel {

std::string TextBefore(std::string_view text, char delimiter) {
  return std::string(text.substr(0, text.find(delimiter)));
}

std::string TakeToken(std::string& text, char delimiter) {
  std::string token = TextBefore(text, delimiter);
  // Drop the token and the delimiter that ended it; when the token is the
  // whole text there is no delimiter to drop and nothing is left.
  if (token.size() + 1 <= text.size()) text.erase(0, token.size() + 1);
  else text.clear();
  return token;
}

}  // namespace vormel
