// The property-list values of the older property runtime: absent, Boolean, integer, float, text,
// date, data, array, dictionary and the null placeholder. Numbers of the three kinds compare by
// their numeric value, as one number class; every other kind compares only with its own kind.
// Plain values; safe to read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/property_list.h"

namespace app::runtime_system {

class QXPlist;
using QXPlistArray = std::vector<QXPlist>;
using QXPlistDictionary = std::map<std::string, QXPlist, std::less<>>;
using QXPlistData = platform::foundation::PlistData;
using QXPlistDate = platform::foundation::PlistDate;
// The null object that stands for "the default element here" in a collection's form.
struct QXPlistNull {
  bool operator==(const QXPlistNull&) const = default;
};

// The class a value is an instance of; the three number kinds share one.
enum class QXPlistClass { Number, String, Date, Data, Array, Dictionary, Null };

class QXPlist {
 public:
  using Kind = std::variant<std::monostate, bool, std::int64_t, double, std::string, QXPlistDate, QXPlistData,
                            QXPlistArray, QXPlistDictionary, QXPlistNull>;

  QXPlist() = default;  // absent
  QXPlist(bool value) : kind_(value) {}  // NOLINT: values convert implicitly
  QXPlist(int value) : kind_(std::int64_t{value}) {}
  QXPlist(std::int64_t value) : kind_(value) {}
  QXPlist(double value) : kind_(value) {}
  QXPlist(const char* text) : kind_(std::string(text)) {}
  QXPlist(std::string text) : kind_(std::move(text)) {}
  QXPlist(QXPlistDate date) : kind_(date) {}
  QXPlist(QXPlistData data) : kind_(std::move(data)) {}
  QXPlist(QXPlistArray array) : kind_(std::move(array)) {}
  QXPlist(QXPlistDictionary dictionary) : kind_(std::move(dictionary)) {}
  QXPlist(QXPlistNull null) : kind_(null) {}

  bool isAbsent() const { return std::holds_alternative<std::monostate>(kind_); }
  bool isPlaceholder() const { return std::holds_alternative<QXPlistNull>(kind_); }
  bool isNumber() const;
  bool isKindOf(QXPlistClass plistClass) const;
  template <typename T>
  const T* get() const {
    return std::get_if<T>(&kind_);
  }
  const Kind& kind() const { return kind_; }

  // Numbers read as double, integer or Boolean whichever kind they hold; none for other kinds.
  std::optional<double> doubleValue() const;
  std::optional<std::int64_t> integerValue() const;
  std::optional<bool> boolValue() const;

  // Absent equals only absent.
  friend bool operator==(const QXPlist& a, const QXPlist& b);

 private:
  Kind kind_;
};

// "Number", "String", …; "nil" for an absent value.
std::string_view plistClassName(QXPlistClass plistClass);
std::string_view plistClassName(const QXPlist& value);
// The value as a log line's "%@" shows it: numbers and texts plain, "(a, b)", "{k = v;}", "<null>".
std::string describe(const QXPlist& value);

}  // namespace app::runtime_system
