// The reading and writing rules every state entity shares. Reading never fails: a member that is
// missing, null or of another JSON type reads as its field's zero value (or none); numbers of any
// JSON kind convert, keeping the low bits of the field's width. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "sorvik_utils/json/value.h"

namespace app::runtime_system {
// What a repository's indexOfObject answers when nothing matches.
inline constexpr std::size_t kTRNotFound = std::numeric_limits<std::size_t>::max();
}  // namespace app::runtime_system

namespace app::runtime_system::entity_json {

using sorvik_utils::json::Array;
using sorvik_utils::json::Object;
using sorvik_utils::json::Value;

// The member's value (null included), or null when missing or when `object` is no object.
const Value* member(const Value& object, std::string_view key);
// The member's value, or JSON null when missing.
const Value& memberOrNull(const Value& object, std::string_view key);
// Present and not JSON null.
bool hasValue(const Value* value);

// A new entity read from a JSON object; null for anything else (JSON null included).
template <typename T>
std::shared_ptr<T> objectEntity(const Value& value) {
  if (value.as_object() == nullptr) return nullptr;
  return std::make_shared<T>(value);
}
// The same for an object member.
template <typename T>
std::shared_ptr<T> memberEntity(const Value& object, std::string_view key) {
  return objectEntity<T>(memberOrNull(object, key));
}

// A number (or a Boolean as 0 or 1) as a signed 64-bit integer: a float is truncated towards zero
// and saturated; none for any other JSON type.
std::optional<std::int64_t> integerOf(const Value& value);
std::uint32_t readU32(const Value& object, std::string_view key);
std::int32_t readI32(const Value& object, std::string_view key);
std::int64_t readI64(const Value& object, std::string_view key);
std::uint16_t readU16(const Value& object, std::string_view key);
double readDouble(const Value& object, std::string_view key);
// A Boolean, or a number other than 0.
bool readBool(const Value& object, std::string_view key);
std::optional<std::string> readText(const Value& object, std::string_view key);

// Each element through `make`, which gives a shared entity or null; nulls are left out. None
// when `array` is missing or no array.
template <typename F>
auto readList(const Value* array, F&& make) {
  using Element = std::invoke_result_t<F&, const Value&>;
  std::optional<std::vector<Element>> out;
  if (array == nullptr || array->as_array() == nullptr) return out;
  out.emplace();
  for (const auto& element : *array->as_array()) {
    if (auto made = make(element)) out->push_back(std::move(made));
  }
  return out;
}

// Each element through `write`, in order.
template <typename T, typename F>
Value writeList(const std::vector<T>& list, F&& write) {
  Array out;
  out.reserve(list.size());
  for (const auto& element : list) out.push_back(write(element));
  return out;
}
// An empty array for none.
template <typename T, typename F>
Value writeList(const std::optional<std::vector<T>>& list, F&& write) {
  return list ? writeList(*list, std::forward<F>(write)) : Value(Array{});
}

// Same length and elements equal in value position by position (two nulls are equal).
template <typename T>
bool elementsEqual(const std::vector<std::shared_ptr<T>>& a, const std::vector<std::shared_ptr<T>>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && (!a[i] || !b[i] || !(*a[i] == *b[i]))) return false;
  }
  return true;
}

// The text, or the empty text for none.
inline Value textOrEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// The position of the first element equal in value to `item`, or kTRNotFound.
template <typename T>
std::size_t indexOfEqual(const std::vector<std::shared_ptr<T>>& list, const T& item) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] && *list[i] == item) return i;
  }
  return kTRNotFound;
}

// Replaces the element at `index`; index == size() appends; beyond that is a caller's error.
template <typename T>
void setAt(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> item, std::size_t index) {
  if (index == list.size()) list.push_back(std::move(item));
  else list.at(index) = std::move(item);
}

// The compact JSON text of a value, for log lines.
std::string describe(const Value& value);

}  // namespace app::runtime_system::entity_json
