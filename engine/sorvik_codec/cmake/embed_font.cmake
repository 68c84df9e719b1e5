# Script mode: writes OUTPUT, a C++ source defining sorvik_codec::tiles::embedded_font() over the
# bytes of FONT.
file(READ "${FONT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
# 32 bytes a line (CMake's regular expressions have no counted repeats).
string(REPEAT "[0-9a-f]" 64 line)
string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${FONT}; do not edit.
#include \"sorvik_codec/tiles/embedded_font.h\"

namespace sorvik_codec::tiles {
namespace {
alignas(4) constexpr unsigned char kFont[${size}] = {
${bytes}
};
}  // namespace

std::span<const std::uint8_t> embedded_font() { return {kFont, sizeof kFont}; }

}  // namespace sorvik_codec::tiles
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
