/*
 * Turns an already parsed JSON value into the host-space marker: null succeeds, other values give
 * an invalid-type error.
 */
#include "sorvik_utils/host_json.h"

namespace sorvik_utils::host {

std::expected<HostSpace, json_decode::Error> decode_host_space(const nlohmann::json& value) {
  if (value.is_null()) return HostSpace{};
  return std::unexpected(json_decode::invalid_type(value, "unit struct HostSpace"));
}

}  // namespace sorvik_utils::host
