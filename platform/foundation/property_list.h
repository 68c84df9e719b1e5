// Property-list values: the kinds a user default can hold (Boolean, integer, real, string, data,
// date, array, dictionary). Plain values; a dictionary keeps its keys sorted.
#pragma once

#include <expected>
#include <filesystem>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::foundation {

struct PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue, std::less<>>;
struct PlistData {
  std::vector<std::uint8_t> bytes;
  bool operator==(const PlistData&) const = default;
};
// Whole microseconds: the finest a property-list date keeps.
using PlistDate = std::chrono::sys_time<std::chrono::microseconds>;

struct PlistValue {
  using Kind = std::variant<bool, std::int64_t, double, std::string, PlistData, PlistDate, PlistArray, PlistDictionary>;
  Kind kind;

  PlistValue() : kind(false) {}
  template <typename T>
    requires std::is_constructible_v<Kind, T&&>
  PlistValue(T&& value) : kind(std::forward<T>(value)) {}  // NOLINT: a value converts implicitly
  PlistValue(const char* text) : kind(std::string(text)) {}
  PlistValue(int number) : kind(std::int64_t{number}) {}

  template <typename T>
  const T* get() const {
    return std::get_if<T>(&kind);
  }
  bool operator==(const PlistValue&) const = default;
};

// A numeric value as a Boolean, integer or real, the way user defaults read one kind as another:
// a Boolean reads 0 or 1, a real is cut toward zero, a string is read as a decimal number ("YES"
// and "true" as 1); anything else is none.
std::optional<std::int64_t> integer_value(const PlistValue& value);
std::optional<double> double_value(const PlistValue& value);
std::optional<bool> bool_value(const PlistValue& value);

// A property-list file (binary or XML) whose root is a dictionary; a sentence when it cannot be
// read or is not one.
std::expected<PlistDictionary, std::string> read_property_list_dictionary(const std::filesystem::path& path);

}  // namespace platform::foundation
