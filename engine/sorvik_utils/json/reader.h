// The pull reader of stored values and store files. One Reader walks one byte range: it reads
// whole JSON values, or scalars, arrays and objects one token at a time for typed decoding. Its errors
// carry the texts and positions (line from 1, column counted in bytes) of the store's format.
//
// Nesting: every array or object opened by parse_value, begin_array or begin_object takes one unit
// of a budget of 128; the 128th open one fails with "recursion limit exceeded". skip_value passes
// over any depth without taking from the budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik_utils/json/value.h"

namespace sorvik_utils::json::reader {

enum class Category { Syntax, Data, Eof, Io };

struct ReadError {
  Category category = Category::Syntax;
  std::string message;
  std::size_t line = 0;  // 0: no position
  std::size_t column = 0;
  // The message without the stored text it quotes, when it quotes one (for log lines).
  std::optional<std::string> log_message;

  // The message, then " at line L column C" when there is a position.
  std::string text() const;
  // text(), with log_message in place of the message.
  std::string log_text() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <typename T>
using Result = std::expected<T, ReadError>;

class Reader {
 public:
  explicit Reader(std::string_view input) : in_(input) {}

  // A whole JSON value (budgeted), with numbers as unsigned, signed or float as they read.
  Result<Value> parse_value();
  // Checks and passes over one well-formed value of any depth.
  Result<void> skip_value();
  // After the top-level value: only whitespace may follow ("trailing characters").
  Result<void> finish();

  Result<bool> read_bool();
  // An integer without fraction or exponent within [0, max]; `type_name` (u8, u32 ...) is the
  // expectation of the failure texts.
  Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view type_name);
  Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view type_name);
  // Any JSON number, as a 64-bit float.
  Result<double> read_number(std::string_view type_name);
  Result<std::string> read_string(std::string_view expected = "a string");
  // Consumes a null and answers true; otherwise consumes nothing and answers false.
  Result<bool> read_null();

  // Opens an array or object (taking one unit of the budget); a value of another kind fails with
  // the invalid-type text naming `expected`.
  Result<void> begin_array(std::string_view expected = "a sequence");
  // True when another element follows (commas handled); false once the closing bracket is consumed.
  Result<bool> next_element(bool& first);
  Result<void> begin_object(std::string_view expected = "a map");
  // The next member's name with its colon consumed; none once the closing brace is consumed.
  Result<std::optional<std::string>> next_key(bool& first);
  // Peeks past whitespace: '[' or '{' or another byte; 0 at the end of input.
  char peek_kind();

  // A data failure at the current position, e.g. "invalid value: integer `7`, expected 0 or 1".
  ReadError data_error(std::string message) const;
  ReadError invalid_value(std::string_view found, std::string_view expected) const;
  // Describes the value at the cursor ("string \"x\"", "integer `5`", "sequence" ...) and fails
  // with "invalid type: <found>, expected <expected>".
  ReadError invalid_type(std::string_view expected);

  std::size_t offset() const { return i_; }

 private:
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t s = 0;
    double f = 0;
  };

  void skip_ws();
  bool at_end() const { return i_ >= in_.size(); }
  unsigned char cur() const { return static_cast<unsigned char>(in_[i_]); }
  ReadError error_at(std::size_t index, Category category, std::string message) const;
  ReadError error(Category category, std::string message) const { return error_at(i_, category, std::move(message)); }
  ReadError peek_error(Category category, std::string message) const;
  Result<void> expect_ident(std::string_view rest);
  Result<Number> scan_number();
  Result<void> scan_string(std::string* out);
  Result<void> take_budget();
  Result<Value> parse_value_inner();
  static std::string describe(const Number& n);

  std::string_view in_;
  std::size_t i_ = 0;
  int remaining_depth_ = 128;
};

// Reads the whole of `bytes` as one JSON value: whitespace around it only.
Result<Value> parse(std::string_view bytes);

}  // namespace sorvik_utils::json::reader

namespace sorvik_utils::json {
using reader::ReadError;
using reader::Reader;
}  // namespace sorvik_utils::json
