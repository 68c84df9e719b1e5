// The compact writer of stored values: appends JSON text to one growing buffer. Strings get only
// the escapes the store file uses; floats use the fixed shortest texts of float_text.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik_utils::json::writer {

// Appends `text` as a JSON string: \" and \\, \b \t \n \f \r, \u00xx for the other bytes below
// 0x20; every other byte (0x7f and UTF-8 included) unchanged.
void append_string(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void null() { value_start(); out_ += "null"; }
  void boolean(bool b) { value_start(); out_ += b ? "true" : "false"; }
  void unsigned_integer(std::uint64_t u);
  void signed_integer(std::int64_t i);
  // Non-finite values cannot be written: the writer records a failure instead.
  void f32(float f);
  void f64(double d);
  void string(std::string_view s) { value_start(); append_string(out_, s); }

  void begin_object() { value_start(); out_ += '{'; first_.push_back(true); }
  void key(std::string_view name);
  void end_object() { first_.pop_back(); out_ += '}'; }
  void begin_array() { value_start(); out_ += '['; first_.push_back(true); }
  void end_array() { first_.pop_back(); out_ += ']'; }

  // The first failure, if any; the buffer's content is meaningless after one.
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }
  const std::optional<std::string>& error() const { return error_; }
  std::string& buffer() { return out_; }
  // Writes raw, already valid JSON text as the next value.
  void raw(std::string_view json) { value_start(); out_ += json; }

 private:
  void value_start();

  std::string& out_;
  std::vector<bool> first_;  // per open array: no element written yet
  bool after_key_ = false;
  std::optional<std::string> error_;
};

}  // namespace sorvik_utils::json::writer

namespace sorvik_utils::json {
using writer::Writer;
}
