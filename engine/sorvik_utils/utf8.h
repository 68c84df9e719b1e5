// UTF-8 checks and the lossy conversion used wherever foreign bytes are shown as text.
#pragma once

#include <string>
#include <string_view>

namespace sorvik_utils::utf8 {

bool is_valid(std::string_view bytes);

// Appends the UTF-8 bytes of one Unicode scalar value.
void append(std::string& out, char32_t c);

// The bytes with every ill-formed sequence replaced by U+FFFD, as one replacement per maximal
// invalid subpart.
std::string lossy(std::string_view bytes);

}  // namespace sorvik_utils::utf8
