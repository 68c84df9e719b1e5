// The indented layout of JSON text: two spaces per level, each member and element on its own line,
// ": " after member names, a closing bracket on its own line at its opening line's indentation,
// and empty objects and arrays kept as {} and []. No line break after the last bracket.
#pragma once

#include <string>
#include <string_view>

namespace sorvik_utils::json {

// Lays out compact JSON text (no whitespace outside strings, as the writers produce it) indented.
std::string indent(std::string_view compact);

}  // namespace sorvik_utils::json
