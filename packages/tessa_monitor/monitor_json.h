// JSON form of `VendorInfo`: an object with exactly "vendor_id", "product_id", "serial", "week" and
// "year", in that order. Include only where JSON is written or read.
#pragma once

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

#include "tessa_monitor/monitor.h"

namespace tessa_monitor::monitor {

inline void to_json(nlohmann::ordered_json& j, const VendorInfo& v) {
  j = nlohmann::ordered_json{{"vendor_id", v.vendor_id}, {"product_id", v.product_id}, {"serial", v.serial},
                             {"week", v.week}, {"year", v.year}};
}

namespace detail {
// An unsigned member that fits T; a negative, fractional or too large number is refused rather
// than cut to the field.
template <typename T, typename Json>
T unsigned_member(const Json& j, const char* key) {
  const Json& value = j.at(key);
  if (!value.is_number_unsigned() || value.template get<std::uint64_t>() > std::numeric_limits<T>::max()) {
    throw nlohmann::json::out_of_range::create(406, std::string("VendorInfo member out of range: ") + key, &value);
  }
  return static_cast<T>(value.template get<std::uint64_t>());
}
}  // namespace detail

// Throws nlohmann::json::exception on a missing member or a value of the wrong type or range.
template <typename Json>
void from_json(const Json& j, VendorInfo& v) {
  v.vendor_id = j.at("vendor_id").template get<std::string>();
  v.product_id = detail::unsigned_member<std::uint16_t>(j, "product_id");
  v.serial = detail::unsigned_member<std::uint32_t>(j, "serial");
  v.week = detail::unsigned_member<std::uint8_t>(j, "week");
  v.year = detail::unsigned_member<std::uint16_t>(j, "year");
}

}  // namespace tessa_monitor::monitor
