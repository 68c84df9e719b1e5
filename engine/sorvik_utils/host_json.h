// JSON form of host::HostSpace: the unit value null. Brings in nlohmann/json.
#pragma once

#include <expected>

#include "sorvik_utils/host.h"
#include "sorvik_utils/json_decode.h"

namespace sorvik_utils::host {

// Accepts only null; anything else fails with "invalid type: <found>, expected unit struct
// HostSpace".
std::expected<HostSpace, json_decode::Error> decode_host_space(const nlohmann::json& value);

inline void to_json(nlohmann::json& out, HostSpace) { out = nullptr; }

}  // namespace sorvik_utils::host
