// Unicode lower- and upper-casing of UTF-8 text, without ICU: the C library's case tables of the C.UTF-8
// locale (simple mappings), plus the unconditional full mapping of U+0130 and the final-sigma rule.
#pragma once

#include <string>
#include <string_view>

namespace sorvik_utils::unicode_case {

// `text` lower-cased. Ill-formed UTF-8 bytes are copied through unchanged. Without a UTF-8
// locale in the C library only ASCII letters are lowered (and a warning is logged once).
std::string to_lowercase(std::string_view text);
// `text` upper-cased by the simple (one-to-one) mappings; ill-formed bytes are copied through.
std::string to_uppercase(std::string_view text);

}  // namespace sorvik_utils::unicode_case
