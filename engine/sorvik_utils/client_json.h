// JSON form of client::ClientSpace: the unit value null. Brings in nlohmann/json.
#pragma once

#include <expected>

#include "sorvik_utils/client.h"
#include "sorvik_utils/json_decode.h"

namespace sorvik_utils::client {

// Accepts only null; anything else fails with "invalid type: <found>, expected unit struct
// ClientSpace".
std::expected<ClientSpace, json_decode::Error> decode_client_space(const nlohmann::json& value);

inline void to_json(nlohmann::json& out, ClientSpace) { out = nullptr; }

}  // namespace sorvik_utils::client
