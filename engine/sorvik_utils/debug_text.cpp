/*
 * Puts quotation marks around what append_escaped writes, with inner quotation marks escaped too.
 */
#include "sorvik_utils/debug_text.h"

#include "sorvik_utils/escaped_text.h"

namespace sorvik_utils::debug_text {

std::string quoted(std::string_view s) {
  std::string out = "\"";
  escaped_text::append_escaped(out, s, true);
  out += "\"";
  return out;
}

}  // namespace sorvik_utils::debug_text
