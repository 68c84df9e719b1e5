/*
 * Decodes ClientSpace from a parsed JSON value: null succeeds, anything else yields an
 * invalid_type error.
 */
#include "sorvik_utils/client_json.h"

namespace sorvik_utils::client {

std::expected<ClientSpace, json_decode::Error> decode_client_space(const nlohmann::json& value) {
  if (value.is_null()) return ClientSpace{};
  return std::unexpected(json_decode::invalid_type(value, "unit struct ClientSpace"));
}

}  // namespace sorvik_utils::client
