# Writes the bytes of file IN as a C++ header OUT that defines NAME, a
# terminated char array. Bytes rather than a string literal, so that no limit
# of a compiler on the length of a literal applies. Run with cmake -P.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.new" "// Made from ${IN} by embed.cmake; do not edit.\n#pragma once\n\ninline constexpr char ${NAME}[] = {\n${bytes}'\\0'};\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
