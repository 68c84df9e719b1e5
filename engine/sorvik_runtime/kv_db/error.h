// The error of every database operation: IoError, SerializationError, DeserializationError or
// InvalidKeypath (no entry under the keypath). text() is the display text; log_text() is what may
// go into a log line: it never carries the raw bytes of a store, only their length.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "sorvik_utils/json/reader.h"

namespace kv_db {
namespace json = sorvik_utils::json;
}  // namespace kv_db

namespace kv_db::error {

// An operating-system error, or a failure of a file operation with its own text.
struct IoError {
  std::error_code code;
  std::string message;  // the OS error's text, e.g. "No such file or directory (os error 2)"

  static IoError os(std::error_code code);
  static IoError os_errno(int err) { return os(std::error_code(err, std::generic_category())); }
  static IoError custom(std::error_code code, std::string message) { return IoError{code, std::move(message)}; }
};

// The JSON writer's failure; its text is the writer's own.
struct SerializationError {
  std::string message;
  std::string text() const { return message; }
};

// The reader's error and a copy of the bytes that failed to read.
struct DeserializationError {
  json::ReadError error;
  std::string raw_data;

  static DeserializationError make(json::ReadError error, std::string_view raw) {
    return DeserializationError{std::move(error), std::string(raw)};
  }
  // "<reader error>; data str repr: <raw_data as UTF-8, invalid sequences replaced by U+FFFD>"
  std::string text() const;
  // The same with the length of the data in place of the data.
  std::string log_text() const;
};

struct InvalidKeypath {
  friend bool operator==(InvalidKeypath, InvalidKeypath) { return true; }
};

class Error {
 public:
  using Kind = std::variant<IoError, SerializationError, DeserializationError, InvalidKeypath>;

  Error(IoError e) : kind_(std::move(e)) {}
  Error(SerializationError e) : kind_(std::move(e)) {}
  Error(DeserializationError e) : kind_(std::move(e)) {}
  Error(InvalidKeypath e) : kind_(e) {}

  const Kind& kind() const { return kind_; }
  bool is_io() const { return std::holds_alternative<IoError>(kind_); }
  bool is_serialization() const { return std::holds_alternative<SerializationError>(kind_); }
  bool is_deserialization() const { return std::holds_alternative<DeserializationError>(kind_); }
  bool is_invalid_keypath() const { return std::holds_alternative<InvalidKeypath>(kind_); }
  const IoError* io() const { return std::get_if<IoError>(&kind_); }
  const DeserializationError* deserialization() const { return std::get_if<DeserializationError>(&kind_); }

  // "IO error: ...", "error serializing data: ...", "error deserializing data: ...",
  // "given keypath is invalid".
  std::string text() const;
  // text(), except that a DeserializationError gives the length of its data, not the data.
  std::string log_text() const;
  // The kind's name with the carried value in parentheses: IoError(...), InvalidKeypath.
  std::string debug() const;

 private:
  Kind kind_;
};

}  // namespace kv_db::error
