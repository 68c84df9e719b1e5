// Texts in their debug form, as error messages show a value: between quotation marks, with
// quotation marks, backslashes and control characters escaped.
#pragma once

#include <string>
#include <string_view>

namespace sorvik_utils::debug_text {

// "\"a \\\"b\\\"\\n\"" for a "b" and a line feed; other control characters as \u{1f}.
std::string quoted(std::string_view s);

}  // namespace sorvik_utils::debug_text
