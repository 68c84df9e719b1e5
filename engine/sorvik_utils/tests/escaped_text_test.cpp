/*
 * Runs one table of raw strings through both escaped_text::escaped and debug_text::quoted, which
 * agree on control characters, backslashes and UTF-8 text; only the quoted form adds surrounding
 * quotes and escapes inner ones.
 */
#include "sorvik_utils/escaped_text.h"

#include "sorvik_utils/debug_text.h"

#include <gtest/gtest.h>

namespace sorvik_utils {
namespace {

TEST(EscapedText, ControlCharactersAndBackslashesAreEscapedTheRestKept) {
  struct Case {
    std::string_view raw;
    std::string_view escaped;
    std::string_view quoted;
  };
  // The explicit length 7 keeps the embedded NUL and the byte after it; a view built from the bare
  // literal would stop at the NUL.
  const Case cases[] = {
      {"iPad Pro", "iPad Pro", "\"iPad Pro\""},
      {"iPad\nINFO forged line", "iPad\\nINFO forged line", "\"iPad\\nINFO forged line\""},
      {"a\r\tb", "a\\r\\tb", "\"a\\r\\tb\""},
      {std::string_view("\x1b[31m\0\x7f", 7), "\\u{1b}[31m\\u{0}\\u{7f}", "\"\\u{1b}[31m\\u{0}\\u{7f}\""},
      {"back\\slash", "back\\\\slash", "\"back\\\\slash\""},
      {"say \"hi\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"Grüße", "Grüße", "\"Grüße\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escaped_text::escaped(c.raw), c.escaped);
    EXPECT_EQ(debug_text::quoted(c.raw), c.quoted);
  }
}

}  // namespace
}  // namespace sorvik_utils
