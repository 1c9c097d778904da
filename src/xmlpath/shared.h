// Token cutting on 8-bit host strings. The delimiter is one byte and is found
// wherever that byte occurs, also inside a multi-byte character.
#pragma once

#include <string>
#include <string_view>

namespace vormel {

// The text before the first `delimiter`; the whole text when there is none.
std::string TextBefore(std::string_view text, char delimiter);

// Returns TextBefore(text, delimiter) and replaces `text` with what follows
// that token and its one delimiter (empty when the delimiter is absent or last).
std::string TakeToken(std::string& text, char delimiter);

}  // namespace vormel
