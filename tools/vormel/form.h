// A file's written form as set and its previews tell it: whether it is
// saved in UTF-16, the encoding its text is shown in, and whether its line
// ends are other than CR LF (which a write without <lineends>keep</lineends>
// changes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vormel::cli {

// HasOtherLineEnds reads the file in pieces of this many bytes (an even
// number: a UTF-16 code unit never spans two pieces).
inline constexpr std::size_t kLineEndPiece = 64 * 1024;

// The label a file saved in UTF-16 is read in, as its first bytes say (a
// byte order mark, or "<?" in UTF-16 without one): "UTF-16LE" or
// "UTF-16BE"; "" for any other file.
std::string Utf16Form(std::string_view start);

// The encoding a file's text is shown in: UTF-16 as its first bytes say, or
// what its XML declaration names, or UTF-8.
std::string EncodingOf(std::string_view bytes);

// True when file `file` has a line end other than CR LF (a LF or a CR
// alone), counted in code units of two bytes for a UTF-16 file (`utf16`:
// its label from Utf16Form). Raises platform::FileError when it cannot be
// read.
bool HasOtherLineEnds(const std::string& file, const std::string& utf16);

}  // namespace vormel::cli
