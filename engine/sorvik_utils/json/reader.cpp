/*
 * Reads JSON text by moving one cursor forward over a byte range. Typed reads look at the next
 * byte, hand numbers and strings to shared scanners and turn a value of the wrong kind into an
 * error. The whole-value reader uses the same scanners and container calls, while skipping keeps
 * its own stack. A container is read by a begin call, then repeated next calls with a caller-held
 * flag that starts true, each element or member value being read in between. The cursor and the
 * depth budget are the shared state, and a failure rolls back neither.
 */
#include "sorvik_utils/json/reader.h"

#include <fmt/core.h>
#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "sorvik_utils/float_text.h"
#include "sorvik_utils/utf8.h"

namespace sorvik_utils::json::reader {
namespace {

// The text names what was awaited when the input ended, not the container around it: `[1` ends in
// a list, but `[1,` still wants a value.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Above 2^53 not every integer has a double of its own, so only digits up to this value may take
// the short path in scan_number.
constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;
constexpr std::int64_t kMaxExactPower10 = 22;  // 5^22 < 2^53: every power up to it is exact
constexpr std::int64_t kExponentCap = 100000;  // keeps the written exponent from overflowing
// Indexed by the exponent itself, so it needs one entry for each power from 0 to kMaxExactPower10.
constexpr double kPowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Correctly rounded decimal-to-double for a text that from_chars rejected as out of range:
// strtod in the C locale gives the subnormal or zero of an underflow and infinity of an overflow.
double parse_extreme(std::string_view text) {
  // Made once, at the first call, and kept. With it the decimal point stays a dot whatever locale
  // the process has set.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // strtod_l reads up to a terminating null, which a view into the input does not have.
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// The added backslashes keep the end of the quoted text clear when the text itself holds a quote.
std::string quote_for_message(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string ReadError::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string ReadError::log_text() const {
  const std::string& shown = log_message ? *log_message : message;
  if (line == 0) return shown;
  return fmt::format("{} at line {} column {}", shown, line, column);
}

ReadError Reader::error_at(std::size_t index, Category category, std::string message) const {
  std::size_t line = 1, column = 0;
  for (std::size_t k = 0; k < index && k < in_.size(); ++k) {
    if (in_[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return ReadError{category, std::move(message), line, column, std::nullopt};
}

// Counts the byte under the cursor as well, so the column names the offending byte, while error()
// names the last one consumed. With the cursor on the x of `[1 x`, this gives column 4 and error()
// gives 3. At the end of input both agree.
ReadError Reader::peek_error(Category category, std::string message) const {
  return error_at(std::min(in_.size(), i_ + 1), category, std::move(message));
}

ReadError Reader::data_error(std::string message) const { return error(Category::Data, std::move(message)); }

ReadError Reader::invalid_value(std::string_view found, std::string_view expected) const {
  return data_error(fmt::format("invalid value: {}, expected {}", found, expected));
}

void Reader::skip_ws() {
  while (!at_end()) {
    auto c = cur();
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++i_;
  }
}

char Reader::peek_kind() {
  skip_ws();
  return at_end() ? '\0' : static_cast<char>(cur());
}

Result<void> Reader::finish() {
  skip_ws();
  if (!at_end()) return std::unexpected(peek_error(Category::Syntax, "trailing characters"));
  return {};
}

// The caller has consumed the first letter and passes the remainder. The byte after the word is
// not looked at, so `truex` passes here and the x is left to the next read.
Result<void> Reader::expect_ident(std::string_view rest) {
  for (char want : rest) {
    if (at_end()) return std::unexpected(error(Category::Eof, std::string(kEofValue)));
    if (in_[i_] != want) return std::unexpected(peek_error(Category::Syntax, "expected ident"));
    ++i_;
  }
  return {};
}

// The budget starts at 128, so the 127th open container leaves 1 and the next one reaches 0.
// next_element and next_key give the unit back at the closing bracket, so this limits nesting and
// not the number of containers.
Result<void> Reader::take_budget() {
  if (--remaining_depth_ == 0) return std::unexpected(error(Category::Syntax, "recursion limit exceeded"));
  return {};
}

// Needs the cursor on a minus or a digit, since cur() reads without a bounds check. One pass
// checks the grammar while gathering the integer, the digits and the power of ten; the end of the
// method then picks the kind.
Result<Reader::Number> Reader::scan_number() {
  const std::size_t start = i_;
  bool negative = false;
  if (cur() == '-') {
    negative = true;
    ++i_;
  }
  if (at_end()) return std::unexpected(error(Category::Eof, std::string(kEofValue)));
  if (!is_digit(cur())) return std::unexpected(peek_error(Category::Syntax, "invalid number"));
  std::uint64_t mantissa = 0;
  bool overflow = false;
  // A leading zero must be the whole integer part: `0` and `0.5` read, `01` fails.
  if (cur() == '0') {
    ++i_;
    if (!at_end() && is_digit(cur())) return std::unexpected(peek_error(Category::Syntax, "invalid number"));
  } else {
    while (!at_end() && is_digit(cur())) {
      auto d = static_cast<std::uint64_t>(cur() - '0');
      // Tested before multiplying, so the product cannot wrap: 18446744073709551615 still fits,
      // and one more sets overflow. The loop goes on after that to carry the cursor past all
      // digits, and the number becomes a float.
      if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) mantissa = mantissa * 10 + d;
      ++i_;
    }
  }
  bool is_float = overflow;
  // The digits as one integer while it stays exact in a double, and the power of ten to apply.
  std::uint64_t significand = mantissa;
  bool exact = !overflow && mantissa <= kMaxExactInteger;
  std::int64_t exponent10 = 0;
  if (!at_end() && cur() == '.') {
    is_float = true;
    ++i_;
    if (at_end()) return std::unexpected(error(Category::Eof, std::string(kEofValue)));
    if (!is_digit(cur())) return std::unexpected(peek_error(Category::Syntax, "invalid number"));
    const std::size_t fraction_start = i_;
    while (!at_end() && is_digit(cur())) {
      // Each fraction digit joins the significand and costs one power of ten: 12.5 becomes 125
      // with exponent10 -1, then 125 / 10. Multiplying starts from at most 2^53, so it cannot
      // overflow 64 bits.
      if (exact) {
        significand = significand * 10 + static_cast<std::uint64_t>(cur() - '0');
        exact = significand <= kMaxExactInteger;
      }
      ++i_;
    }
    exponent10 = -static_cast<std::int64_t>(i_ - fraction_start);
  }
  if (!at_end() && (cur() == 'e' || cur() == 'E')) {
    is_float = true;
    ++i_;
    bool exponent_negative = false;
    if (!at_end() && (cur() == '+' || cur() == '-')) {
      exponent_negative = cur() == '-';
      ++i_;
    }
    if (at_end()) return std::unexpected(error(Category::Eof, std::string(kEofValue)));
    if (!is_digit(cur())) return std::unexpected(peek_error(Category::Syntax, "invalid number"));
    std::int64_t written = 0;
    while (!at_end() && is_digit(cur())) {
      // Growth stops at the cap, which keeps the value at 999999 or less, but the remaining digits
      // are still consumed.
      if (written < kExponentCap) written = written * 10 + (cur() - '0');
      ++i_;
    }
    // A capped exponent may differ from the one written, so such a number must go to from_chars,
    // which reads the text itself.
    exact = exact && written < kExponentCap;
    // The written exponent adds to the one from the fraction: 1.50e3 has significand 150 and
    // exponent -2 + 3 = 1, giving 150 * 10.
    exponent10 += exponent_negative ? -written : written;
  }
  if (!is_float) {
    if (!negative) return Number{Number::Unsigned, mantissa, 0, 0};
    // An integer cannot hold a negative zero, so `-0` becomes a float to keep its sign. The
    // integer reads therefore refuse it as floating point.
    if (mantissa == 0) return Number{Number::Float, 0, 0, -0.0};
    // A negative magnitude may reach 2^63, one more than the largest positive value. The unsigned
    // subtraction wraps and the cast gives the negative number: 5 becomes 2^64 - 5, then -5.
    // Larger magnitudes fall through and become floats.
    if (mantissa <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      return Number{Number::Signed, 0, static_cast<std::int64_t>(0 - mantissa), 0};
    }
  }
  // An exact integer times or over an exact power of ten is one correctly rounded operation, the
  // same double from_chars gives; the rest goes to from_chars.
  if (exact && exponent10 >= -kMaxExactPower10 && exponent10 <= kMaxExactPower10) {
    double value = static_cast<double>(significand);
    if (exponent10 < 0) {
      value /= kPowersOf10[-exponent10];
    } else {
      value *= kPowersOf10[exponent10];
    }
    // The sign is applied last, so `-0.0` keeps it although its significand is a plain 0.
    return Number{Number::Float, 0, 0, negative ? -value : value};
  }
  std::string_view text = in_.substr(start, i_ - start);
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves value at 0 when out of range, which cannot tell 1e400 from 1e-400.
  // parse_extreme gives infinity for the first, refused below, and zero for the second, which is
  // accepted.
  if (res.ec == std::errc::result_out_of_range) value = parse_extreme(text);
  if (!std::isfinite(value)) return std::unexpected(error(Category::Syntax, "number out of range"));
  return Number{Number::Float, 0, 0, value};
}

// The wording follows the scanned kind, not the value: `1.0` and integers too large for 64 bits
// are described as floating point.
std::string Reader::describe(const Number& n) {
  switch (n.kind) {
    case Number::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Signed: return fmt::format("integer `{}`", n.s);
    case Number::Float: break;
  }
  return fmt::format("floating point `{}`", sorvik_utils::float_text::plain_f64(n.f));
}

// Needs the cursor on the opening quote. With a null out the text is decoded into a local, so a
// skipped string gets the same checks as a kept one. Text is appended and the UTF-8 check at the
// end covers the whole target, so the callers here pass an empty string.
Result<void> Reader::scan_string(std::string* out) {
  ++i_;  // opening quote
  const std::size_t start = i_;
  std::string local;
  std::string& s = out ? *out : local;
  while (true) {
    if (at_end()) return std::unexpected(error(Category::Eof, std::string(kEofString)));
    auto c = cur();
    if (c == '"') {
      ++i_;
      break;
    }
    if (c < 0x20) {
      return std::unexpected(
          peek_error(Category::Syntax, "control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      s += static_cast<char>(c);
      ++i_;
      continue;
    }
    ++i_;
    if (at_end()) return std::unexpected(error(Category::Eof, std::string(kEofString)));
    char e = static_cast<char>(cur());
    // Consuming the letter before the switch puts the column of an invalid escape on that letter.
    ++i_;
    switch (e) {
      case '"': s += '"'; break;
      case '\\': s += '\\'; break;
      case '/': s += '/'; break;
      case 'b': s += '\b'; break;
      case 'f': s += '\f'; break;
      case 'n': s += '\n'; break;
      case 'r': s += '\r'; break;
      case 't': s += '\t'; break;
      case 'u': {
        // Takes exactly four hex digits of either case and leaves the cursor after them. A wrong
        // digit is reported at its own column.
        auto hex4 = [&]() -> Result<std::uint32_t> {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (at_end()) return std::unexpected(error(Category::Eof, std::string(kEofString)));
            int h = hex_value(cur());
            if (h < 0) return std::unexpected(peek_error(Category::Syntax, "invalid escape"));
            v = v * 16 + static_cast<std::uint32_t>(h);
            ++i_;
          }
          return v;
        };
        auto first = hex4();
        if (!first) return std::unexpected(first.error());
        std::uint32_t cp = *first;
        // Values from 0xDC00 to 0xDFFF may only be the second half of a pair, so one that comes
        // first fails.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error(Category::Syntax, "lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i_ + 1 >= in_.size() || in_[i_] != '\\' || in_[i_ + 1] != 'u') {
            if (at_end()) return std::unexpected(error(Category::Eof, std::string(kEofString)));
            return std::unexpected(peek_error(Category::Syntax, "unexpected end of hex escape"));
          }
          i_ += 2;
          auto second = hex4();
          if (!second) return std::unexpected(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(error(Category::Syntax, "lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        sorvik_utils::utf8::append(s, cp);
        break;
      }
      default: return std::unexpected(error(Category::Syntax, "invalid escape"));
    }
  }
  // Escapes always produce well-formed UTF-8, so checking the decoded text checks the raw bytes.
  (void)start;
  if (!sorvik_utils::utf8::is_valid(s)) {
    return std::unexpected(error(Category::Syntax, "invalid unicode code point"));
  }
  return {};
}

// Builds the failure by reading the value that is there. A scalar is consumed first, so a
// malformed one returns its own syntax error instead of a type mismatch, and the column of a
// mismatch falls on the last byte of the scalar.
ReadError Reader::invalid_type(std::string_view expected) {
  skip_ws();
  if (at_end()) return peek_error(Category::Eof, std::string(kEofValue));
  std::string found;
  std::optional<std::string> found_for_log;
  switch (cur()) {
    case 'n':
      ++i_;
      if (auto r = expect_ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      ++i_;
      if (auto r = expect_ident("rue"); !r) return r.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++i_;
      if (auto r = expect_ident("alse"); !r) return r.error();
      found = "boolean `false`";
      break;
    case '"': {
      std::string s;
      if (auto r = scan_string(&s); !r) return r.error();
      found = "string " + quote_for_message(s);
      found_for_log = fmt::format("string of {} bytes", s.size());
      break;
    }
    // Containers are not read through: the cursor stays on the bracket, and the column names it.
    case '[': return peek_error(Category::Data, fmt::format("invalid type: sequence, expected {}", expected));
    case '{': return peek_error(Category::Data, fmt::format("invalid type: map, expected {}", expected));
    default:
      if (cur() == '-' || is_digit(cur())) {
        auto n = scan_number();
        if (!n) return n.error();
        found = describe(*n);
        break;
      }
      return peek_error(Category::Syntax, "expected value");
  }
  ReadError e = data_error(fmt::format("invalid type: {}, expected {}", found, expected));
  // Only a string has a second text. For a stored \"ab\" the message quotes the two letters, while
  // the log text says `string of 2 bytes`.
  if (found_for_log) e.log_message = fmt::format("invalid type: {}, expected {}", *found_for_log, expected);
  return e;
}

// One byte decides: anything but an n, or the end of input, answers false, with leading whitespace
// already passed. After an n, a wrong spelling is an error and not a false.
Result<bool> Reader::read_null() {
  skip_ws();
  if (at_end() || cur() != 'n') return false;
  ++i_;
  if (auto r = expect_ident("ull"); !r) return std::unexpected(r.error());
  return true;
}

Result<bool> Reader::read_bool() {
  skip_ws();
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
  if (cur() == 't') {
    ++i_;
    if (auto r = expect_ident("rue"); !r) return std::unexpected(r.error());
    return true;
  }
  if (cur() == 'f') {
    ++i_;
    if (auto r = expect_ident("alse"); !r) return std::unexpected(r.error());
    return false;
  }
  return std::unexpected(invalid_type("a boolean"));
}

Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view type_name) {
  skip_ws();
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
  if (cur() != '-' && !is_digit(cur())) return std::unexpected(invalid_type(type_name));
  auto n = scan_number();
  if (!n) return std::unexpected(n.error());
  // `1.0`, `1e2` and integers beyond 64 bits are floats by kind, so they fail on type even when
  // whole. An integer outside the range fails on value instead.
  if (n->kind == Number::Float) {
    return std::unexpected(data_error(fmt::format("invalid type: {}, expected {}", describe(*n), type_name)));
  }
  // Signed means below zero here, because `0` scans as Unsigned and `-0` as Float, so the kind
  // alone is enough to refuse it.
  if (n->kind == Number::Signed || n->u > max) return std::unexpected(invalid_value(describe(*n), type_name));
  return n->u;
}

// Expects min <= 0 <= max, as numbers from zero up are tested against max alone and negative ones
// against min alone. For -128 to 127, `128` fails the first test and `-129` the second.
Result<std::int64_t> Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view type_name) {
  skip_ws();
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
  if (cur() != '-' && !is_digit(cur())) return std::unexpected(invalid_type(type_name));
  auto n = scan_number();
  if (!n) return std::unexpected(n.error());
  if (n->kind == Number::Float) {
    return std::unexpected(data_error(fmt::format("invalid type: {}, expected {}", describe(*n), type_name)));
  }
  if (n->kind == Number::Unsigned) {
    if (n->u > static_cast<std::uint64_t>(max)) return std::unexpected(invalid_value(describe(*n), type_name));
    return static_cast<std::int64_t>(n->u);
  }
  if (n->s < min) return std::unexpected(invalid_value(describe(*n), type_name));
  return n->s;
}

// Integers are converted too, and above 2^53 they may be rounded: 9007199254740993 reads as
// 9007199254740992.
Result<double> Reader::read_number(std::string_view type_name) {
  skip_ws();
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
  if (cur() != '-' && !is_digit(cur())) return std::unexpected(invalid_type(type_name));
  auto n = scan_number();
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case Number::Unsigned: return static_cast<double>(n->u);
    case Number::Signed: return static_cast<double>(n->s);
    case Number::Float: break;
  }
  return n->f;
}

Result<std::string> Reader::read_string(std::string_view expected) {
  skip_ws();
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
  if (cur() != '"') return std::unexpected(invalid_type(expected));
  std::string s;
  if (auto r = scan_string(&s); !r) return std::unexpected(r.error());
  return s;
}

Result<void> Reader::begin_array(std::string_view expected) {
  skip_ws();
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
  if (cur() != '[') return std::unexpected(invalid_type(expected));
  ++i_;
  return take_budget();
}

// The caller holds one flag per array, true before the first call and cleared here. It lets the
// first element come without a comma, which later calls require. After a true answer the caller
// must consume the element before calling again.
Result<bool> Reader::next_element(bool& first) {
  skip_ws();
  if (first) {
    first = false;
    if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofList)));
    if (cur() == ']') {
      ++i_;
      // Gives back the unit begin_array took, so arrays that follow one another do not add up.
      ++remaining_depth_;
      return false;
    }
    return true;
  }
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofList)));
  if (cur() == ']') {
    ++i_;
    ++remaining_depth_;
    return false;
  }
  if (cur() != ',') return std::unexpected(peek_error(Category::Syntax, "expected `,` or `]`"));
  ++i_;
  skip_ws();
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
  // Without this test `[1,]` would answer true and fail later as a missing value, not as a stray
  // comma.
  if (cur() == ']') return std::unexpected(peek_error(Category::Syntax, "trailing comma"));
  return true;
}

Result<void> Reader::begin_object(std::string_view expected) {
  skip_ws();
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
  if (cur() != '{') return std::unexpected(invalid_type(expected));
  ++i_;
  return take_budget();
}

// Works like next_element, with one flag per object. The Result carries a failure and the optional
// inside it the end of the object, so an empty name stays a valid key. After a name the caller
// must read its value before calling again.
Result<std::optional<std::string>> Reader::next_key(bool& first) {
  skip_ws();
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofObject)));
  // Tested before the comma, so one branch closes both an empty object and one whose last member
  // has been read.
  if (cur() == '}') {
    ++i_;
    ++remaining_depth_;
    first = false;
    return std::optional<std::string>{};
  }
  if (!first) {
    if (cur() != ',') return std::unexpected(peek_error(Category::Syntax, "expected `,` or `}`"));
    ++i_;
    skip_ws();
    if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
    if (cur() == '}') return std::unexpected(peek_error(Category::Syntax, "trailing comma"));
  }
  first = false;
  if (cur() != '"') return std::unexpected(peek_error(Category::Syntax, "key must be a string"));
  std::string key;
  if (auto r = scan_string(&key); !r) return std::unexpected(r.error());
  skip_ws();
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofObject)));
  if (cur() != ':') return std::unexpected(peek_error(Category::Syntax, "expected `:`"));
  ++i_;
  return std::optional<std::string>(std::move(key));
}

Result<Value> Reader::parse_value() { return parse_value_inner(); }

// Calls itself for each element and member value. begin_array and begin_object charge the budget
// before the next level is entered, which bounds the recursion. A failure at one level returns
// through those above it, and the values built so far are dropped.
Result<Value> Reader::parse_value_inner() {
  skip_ws();
  if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
  switch (cur()) {
    case 'n':
      ++i_;
      if (auto r = expect_ident("ull"); !r) return std::unexpected(r.error());
      return Value(nullptr);
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      return Value(*b);
    }
    case '"': {
      std::string s;
      if (auto r = scan_string(&s); !r) return std::unexpected(r.error());
      return Value(std::move(s));
    }
    case '[': {
      if (auto r = begin_array(); !r) return std::unexpected(r.error());
      Array items;
      bool first = true;
      while (true) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto item = parse_value_inner();
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      return Value(std::move(items));
    }
    case '{': {
      if (auto r = begin_object(); !r) return std::unexpected(r.error());
      Object members;
      bool first = true;
      while (true) {
        auto key = next_key(first);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        auto item = parse_value_inner();
        if (!item) return item;
        members.insert_or_assign(std::move(**key), std::move(*item));  // a repeated name keeps its last value
      }
      return Value(std::move(members));
    }
    default:
      if (cur() == '-' || is_digit(cur())) {
        auto n = scan_number();
        if (!n) return std::unexpected(n.error());
        switch (n->kind) {
          case Number::Unsigned: return Value(n->u);
          case Number::Signed: return Value(n->s);
          case Number::Float: return Value(n->f);
        }
      }
      return std::unexpected(peek_error(Category::Syntax, "expected value"));
  }
}

// Each turn of the outer loop starts where a value is due, and `open` holds the brackets not yet
// closed. For `[1,{\"a\":2}]`: the array is pushed, 1 is read, the comma asks for another value,
// the object is pushed with its name consumed, 2 is read, then both brackets pop and the stack is
// empty.
Result<void> Reader::skip_value() {
  // Iterative, so that the depth of a skipped value is not bounded by the stack.
  std::vector<char> open;
  while (true) {
    skip_ws();
    if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
    bool closed_now = false;
    switch (cur()) {
      case '[':
        ++i_;
        skip_ws();
        if (!at_end() && cur() == ']') {
          ++i_;
          closed_now = true;
        } else {
          open.push_back('[');
          continue;
        }
        break;
      case '{':
        ++i_;
        skip_ws();
        if (!at_end() && cur() == '}') {
          ++i_;
          closed_now = true;
        } else {
          if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofObject)));
          // The first name and its colon are consumed before the object is pushed, so the next
          // turn starts on a value, just as it does in an array.
          if (cur() != '"') return std::unexpected(peek_error(Category::Syntax, "key must be a string"));
          if (auto r = scan_string(nullptr); !r) return r;
          skip_ws();
          if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofObject)));
          if (cur() != ':') return std::unexpected(peek_error(Category::Syntax, "expected `:`"));
          ++i_;
          open.push_back('{');
          continue;
        }
        break;
      // A closing bracket where a value is due also lands here and fails as `expected value`.
      default: {
        auto v = parse_value_inner();  // a scalar: no budget involved
        if (!v) return std::unexpected(v.error());
      }
    }
    (void)closed_now;
    // After a value: close containers or move to the next element or member.
    bool need_value = false;
    // A container that closes is itself a finished value of the one around it, so closing repeats:
    // after the 2 in `[[1,2]]` this pops twice. The loop ends at a comma that announces another
    // value, or when nothing is open.
    while (!open.empty() && !need_value) {
      skip_ws();
      const bool in_array = open.back() == '[';
      if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(in_array ? kEofList : kEofObject)));
      const char close = in_array ? ']' : '}';
      if (cur() == close) {
        ++i_;
        open.pop_back();
        continue;
      }
      if (cur() != ',') {
        return std::unexpected(peek_error(Category::Syntax, in_array ? "expected `,` or `]`" : "expected `,` or `}`"));
      }
      ++i_;
      skip_ws();
      if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofValue)));
      if (cur() == close) return std::unexpected(peek_error(Category::Syntax, "trailing comma"));
      // In an object a name and a colon follow the comma. They are consumed here so that the outer
      // loop again meets a value.
      if (!in_array) {
        if (cur() != '"') return std::unexpected(peek_error(Category::Syntax, "key must be a string"));
        if (auto r = scan_string(nullptr); !r) return r;
        skip_ws();
        if (at_end()) return std::unexpected(peek_error(Category::Eof, std::string(kEofObject)));
        if (cur() != ':') return std::unexpected(peek_error(Category::Syntax, "expected `:`"));
        ++i_;
      }
      need_value = true;
    }
    // With nothing open and no value due, the cursor stands just after the skipped value.
    if (!need_value) return {};
  }
}

// parse_value stops after one value, so without finish the text `1 2` would be accepted as 1.
Result<Value> parse(std::string_view bytes) {
  Reader r(bytes);
  auto v = r.parse_value();
  if (!v) return v;
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return v;
}

}  // namespace sorvik_utils::json::reader
