# Turns a binary file into a C++ source holding it as a byte array.
# Usage: cmake -DIN=file.bin -DOUT=file.cpp -DNAME=symbol -P bin2cpp.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" len)
math(EXPR size "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <cstdint>\n\
namespace s3cev40 {\nextern const std::uint8_t ${NAME}[] = {\n${bytes}\n};\n\
extern const std::size_t ${NAME}_size = ${size};\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
