/*
 * Turns a value tree into JSON text appended to a string. A printer visits the variant held by
 * each value and calls itself for array elements and object members with the depth raised by one.
 * A failure does not stop the walk: it clears a flag, which the public call returns at the end.
 */
#include "sorvik_utils/json/value.h"

#include <cmath>

#include "sorvik_utils/json/float_text.h"
#include "sorvik_utils/json/writer.h"

namespace sorvik_utils::json::value {
namespace {

struct Printer {
  std::string& out;
  bool indented;
  std::string* error;
  bool ok = true;

  // Depth 2 gives a line break and four spaces.
  void newline(int depth) {
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void print(const Value& v, int depth) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            out += "null";
          } else if constexpr (std::is_same_v<T, bool>) {
            out += x ? "true" : "false";
          } else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
            out += std::to_string(x);
          } else if constexpr (std::is_same_v<T, double>) {
            if (!std::isfinite(x)) {
              // Only the first failure sets the text, and a null `error` is allowed. The `null`
              // below keeps the output well formed, so callers must look at the result to notice
              // the loss.
              if (ok && error) *error = "float value is not finite";
              ok = false;
              out += "null";
            } else {
              float_text::append_f64(out, x);
            }
          } else if constexpr (std::is_same_v<T, std::string>) {
            writer::append_string(out, x);
          } else if constexpr (std::is_same_v<T, Array>) {
            out += '[';
            bool first = true;
            for (const auto& e : x) {
              if (!first) out += ',';
              first = false;
              if (indented) newline(depth + 1);
              print(e, depth + 1);
            }
            // An empty array skips this and stays `[]` even when indented. Otherwise the bracket
            // returns to the parent's depth: `[1]` becomes `[`, `  1`, `]` on three lines.
            if (indented && !x.empty()) newline(depth);
            out += ']';
          } else {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : x) {
              if (!first) out += ',';
              first = false;
              if (indented) newline(depth + 1);
              writer::append_string(out, k);
              out += indented ? ": " : ":";
              print(e, depth + 1);
            }
            if (indented && !x.empty()) newline(depth);
            out += '}';
          }
        },
        v.data());
  }
};

}  // namespace

bool write(std::string& out, const Value& value, Format format, std::string* error) {
  Printer p{out, format == Format::Indented, error};
  p.print(value, 0);
  return p.ok;
}

}  // namespace sorvik_utils::json::value
