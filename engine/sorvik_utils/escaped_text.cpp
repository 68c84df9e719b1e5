/*
 * Escapes text byte by byte into a caller's string, with one switch serving both the quoted and
 * the unquoted form.
 */
#include "sorvik_utils/escaped_text.h"

#include <fmt/core.h>

namespace sorvik_utils::escaped_text {

void append_escaped(std::string& out, std::string_view s, bool escape_quotes) {
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"':
        if (escape_quotes) out += "\\\"";
        else out.push_back('"');
        break;
      default:
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole; as a signed char
        // they would be negative and match c < 0x20.
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
}

std::string escaped(std::string_view s) {
  std::string out;
  append_escaped(out, s, false);
  return out;
}

}  // namespace sorvik_utils::escaped_text
