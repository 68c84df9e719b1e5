// Outside texts made safe for a log line (a peer's certificate name, a peer's close reason):
// backslashes and control characters escaped as in a debug form, all else kept as it stands, so
// that a peer can neither end a line nor forge the next one.
#pragma once

#include <string>
#include <string_view>

namespace sorvik_utils::escaped_text {

// "iPad\\nX" for "iPad", a line feed and "X"; a backslash as two; other control characters as
// \u{1b}.
std::string escaped(std::string_view s);

// Appends `s` escaped as above to `out`; with `escape_quotes` also each quotation mark, as a
// quoted debug form needs.
void append_escaped(std::string& out, std::string_view s, bool escape_quotes);

}  // namespace sorvik_utils::escaped_text
