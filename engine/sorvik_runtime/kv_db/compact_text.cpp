/*
 * Decides in one pass from left to right, without building a tree, whether a stored value is
 * already in the compact writer's form. Scanner::run alternates between expecting a value and
 * expecting what may follow one, and tracks nesting in an array instead of recursing. The helpers
 * for strings, numbers, literals and member names share the cursor `i_` and move it past what they
 * accept. The first refusal ends the scan, so no helper restores the cursor on failure.
 */
#include "sorvik_runtime/kv_db/compact_text.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <string>

#include "sorvik_utils/json/float_text.h"
#include "sorvik_utils/utf8.h"

namespace kv_db::compact_text {
namespace {

// Sizes the fixed array of levels. With 64 containers open, one more is refused even if it is
// empty.
constexpr std::size_t kMaxDepth = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

int hex_value(char c) { return is_digit(c) ? c - '0' : c - 'a' + 10; }

class Scanner {
 public:
  explicit Scanner(std::string_view in) : in_(in) {}

  bool run();

 private:
  // `object` selects the closing bracket and whether names are expected. `has_name` is needed
  // because the empty string is a possible name: without it a first member called "" would look
  // like a repeat of the default `last_name`. The names are views into the input, so nothing is
  // copied.
  struct Level {
    bool object = false;
    bool has_name = false;
    std::string_view last_name;
  };

  bool at(char c) const { return i_ < in_.size() && in_[i_] == c; }
  // A string whose opening quote is at the cursor; `name` refuses every escape so that names
  // compare as written. Leaves the content (without quotes) in `content`.
  bool string(bool name, std::string_view& content);
  bool number();
  bool literal(std::string_view word);
  bool member_name();

  std::string_view in_;
  std::size_t i_ = 0;
  std::array<Level, kMaxDepth> levels_{};
  std::size_t depth_ = 0;
  std::string scratch_;
};

bool Scanner::string(bool name, std::string_view& content) {
  ++i_;
  const std::size_t start = i_;
  bool non_ascii = false;
  while (true) {
    if (i_ >= in_.size()) return false;
    auto c = static_cast<unsigned char>(in_[i_]);
    if (c == '"') break;
    // JSON does not allow raw control bytes inside a string; they must be escaped.
    if (c < 0x20) return false;
    if (c >= 0x80) non_ascii = true;
    if (c != '\\') {
      ++i_;
      continue;
    }
    if (name || i_ + 1 >= in_.size()) return false;
    char e = in_[i_ + 1];
    if (e == '"' || e == '\\' || e == 'b' || e == 't' || e == 'n' || e == 'f' || e == 'r') {
      i_ += 2;
      continue;
    }
    // \u00xx is the writer's form only for the control bytes without a short escape.
    if (e != 'u' || i_ + 5 >= in_.size() || in_[i_ + 2] != '0' || in_[i_ + 3] != '0') return false;
    char h1 = in_[i_ + 4], h2 = in_[i_ + 5];
    if (!is_lower_hex(h1) || !is_lower_hex(h2)) return false;
    int v = hex_value(h1) * 16 + hex_value(h2);
    if (v >= 0x20 || v == '\b' || v == '\t' || v == '\n' || v == '\f' || v == '\r') return false;
    i_ += 6;
  }
  content = in_.substr(start, i_ - start);
  ++i_;
  // Escapes decode to ASCII, so the raw content is well-formed exactly when the decoded text is.
  return !non_ascii || sorvik_utils::utf8::is_valid(content);
}

bool Scanner::number() {
  const std::size_t start = i_;
  bool negative = at('-');
  if (negative) ++i_;
  const std::size_t digits_start = i_;
  while (i_ < in_.size() && is_digit(in_[i_])) ++i_;
  std::size_t digits = i_ - digits_start;
  // Refuses a lone "-" and leading zeros such as "007", while a single "0" passes.
  if (digits == 0 || (digits > 1 && in_[digits_start] == '0')) return false;
  bool is_float = false;
  if (at('.')) {
    is_float = true;
    ++i_;
    std::size_t f = i_;
    while (i_ < in_.size() && is_digit(in_[i_])) ++i_;
    if (i_ == f) return false;
  }
  if (at('e') || at('E')) {
    is_float = true;
    ++i_;
    if (at('+') || at('-')) ++i_;
    std::size_t e = i_;
    while (i_ < in_.size() && is_digit(in_[i_])) ++i_;
    if (i_ == e) return false;
  }
  std::string_view text = in_.substr(start, i_ - start);
  if (!is_float) {
    // With equal lengths and no leading zeros, comparing the text is the same as comparing the
    // numbers, so the limits are checked without converting and cannot overflow.
    std::string_view d = in_.substr(digits_start, digits);
    // The reader keeps these as integers and the writer prints them with the same digits; "-0"
    // reads as a float, and integers beyond 64 bits as floats.
    if (negative) return d != "0" && (digits < 19 || (digits == 19 && d <= "9223372036854775808"));
    return digits < 20 || (digits == 20 && d <= "18446744073709551615");
  }
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value out of the range of double is reported through `ec` and refused here.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
  scratch_.clear();
  sorvik_utils::json::float_text::append_f64(scratch_, value);
  // "1.50" reads as 1.5, whose shortest text is "1.5", so the two differ and the number is
  // refused.
  return scratch_ == text;
}

// Input that ends inside the word compares unequal. Extra letters, as in "truex", are left for
// run() to refuse at the next step.
bool Scanner::literal(std::string_view word) {
  if (in_.substr(i_, word.size()) != word) return false;
  i_ += word.size();
  return true;
}

// Reads a name and its colon, leaving the cursor at the value. The object's level must already be
// pushed, as `depth_ - 1` is used as an index.
bool Scanner::member_name() {
  if (!at('"')) return false;
  std::string_view name;
  if (!string(true, name)) return false;
  Level& level = levels_[depth_ - 1];
  // Strictly ascending, so this refuses a repeated name as well as one out of order.
  if (level.has_name && !(level.last_name < name)) return false;
  level.has_name = true;
  level.last_name = name;
  if (!at(':')) return false;
  ++i_;
  return true;
}

// For "[1,2]" the bracket pushes a level, 1 is read, the comma asks for another value, 2 is read,
// and the closing bracket returns the depth to 0 with the cursor at the end, which gives true.
bool Scanner::run() {
  bool want_value = true;
  while (true) {
    if (want_value) {
      if (i_ >= in_.size()) return false;
      std::string_view ignored;
      switch (in_[i_]) {
        case '{':
        case '[': {
          if (depth_ == kMaxDepth) return false;
          bool object = in_[i_] == '{';
          ++i_;
          // Emptiness is settled here only. After a comma a value is required, so the bracket in
          // "[1,]" goes to number() and is refused.
          if (at(object ? '}' : ']')) {
            ++i_;
            want_value = false;
            break;
          }
          levels_[depth_++] = Level{object, false, {}};
          if (object && !member_name()) return false;
          // `want_value` stays true: the cursor is now at the first element or the first member's
          // value.
          continue;
        }
        case '"':
          if (!string(false, ignored)) return false;
          break;
        case 't':
          if (!literal("true")) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          break;
        default:
          if (!number()) return false;
      }
      want_value = false;
      continue;
    }
    // Anything after the outermost value is refused, even a trailing newline.
    if (depth_ == 0) return i_ == in_.size();
    if (i_ >= in_.size()) return false;
    const Level& level = levels_[depth_ - 1];
    char c = in_[i_];
    if (c == ',') {
      ++i_;
      if (level.object && !member_name()) return false;
      want_value = true;
    } else if (c == (level.object ? '}' : ']')) {
      ++i_;
      --depth_;
    } else {
      return false;
    }
  }
}

}  // namespace

bool is_canonical(std::string_view bytes) { return Scanner(bytes).run(); }

}  // namespace kv_db::compact_text
