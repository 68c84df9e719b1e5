// A parsed JSON value as the store keeps it in memory between parse and write: numbers stay
// unsigned 64-bit, signed 64-bit or 64-bit float as read, and object members are kept sorted by
// name, byte by byte, so every write lists them in that order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace sorvik_utils::json::value {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;  // std::string compares bytes as unsigned

enum class Format { Compact, Indented };

class Value {
 public:
  using Data = std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

  Value() : data_(nullptr) {}
  Value(std::nullptr_t) : data_(nullptr) {}
  Value(bool b) : data_(b) {}
  Value(std::uint64_t u) : data_(u) {}
  // Non-negative signed integers are held as unsigned, as the reader produces them.
  Value(std::int64_t i) : data_(i >= 0 ? Data(static_cast<std::uint64_t>(i)) : Data(i)) {}
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  const Data& data() const { return data_; }
  Data& data() { return data_; }

  bool is_null() const { return std::holds_alternative<std::nullptr_t>(data_); }
  const Object* as_object() const { return std::get_if<Object>(&data_); }
  const Array* as_array() const { return std::get_if<Array>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  Data data_;
};

// Appends the value's text: compact (no whitespace), or indented by two spaces per level with
// ": " after names. Fails only for a non-finite float, which JSON cannot hold; the text names it.
bool write(std::string& out, const Value& value, Format format, std::string* error = nullptr);

}  // namespace sorvik_utils::json::value

namespace sorvik_utils::json {
using value::Array;
using value::Format;
using value::Object;
using value::Value;
}  // namespace sorvik_utils::json
