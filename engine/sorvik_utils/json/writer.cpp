/*
 * Appends JSON text to a caller's buffer piece by piece, placing commas from a stack with one flag
 * per open array or object. Each value first passes through `value_start`, which settles the
 * comma, while a key settles it for the value that follows.
 */
#include "sorvik_utils/json/writer.h"

#include <cmath>

#include "sorvik_utils/json/float_text.h"

namespace sorvik_utils::json::writer {

void append_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and wrongly count as below
    // 0x20.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// A value right after a key takes no comma, and a value at top level has no stack entry to
// consult.
void Writer::value_start() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

// Needs an open object, since `first_.back()` has no meaning on an empty stack.
void Writer::key(std::string_view name) {
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  append_string(out_, name);
  out_ += ':';
  after_key_ = true;
}

void Writer::unsigned_integer(std::uint64_t u) {
  value_start();
  out_ += std::to_string(u);
}

void Writer::signed_integer(std::int64_t i) {
  value_start();
  out_ += std::to_string(i);
}

void Writer::f32(float f) {
  value_start();
  if (!std::isfinite(f)) {
    fail(std::isnan(f) ? "float value NaN cannot be stored" : "float value infinity cannot be stored");
    out_ += "null";
    return;
  }
  float_text::append_f32(out_, f);
}

void Writer::f64(double d) {
  value_start();
  if (!std::isfinite(d)) {
    fail(std::isnan(d) ? "float value NaN cannot be stored" : "float value infinity cannot be stored");
    out_ += "null";
    return;
  }
  float_text::append_f64(out_, d);
}

}  // namespace sorvik_utils::json::writer
