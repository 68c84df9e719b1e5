// JSON forms of `PeerId` and `PeerInfo` (the store file, the handshake, the C interface).
// Includes nlohmann/json: include this only where JSON is read or written.
#pragma once

#include "tessa_peer_identity/peer_id.h"
#include "tessa_peer_identity/peer_info.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace tessa_peer_identity::json {

// {"peer_id","name","hash","last_seen"} in this order.
nlohmann::ordered_json peer_info_to_json(const PeerInfo& info);
std::string to_json_text(const PeerInfo& info);  // compact, no white space

// An object with the four members in any order (others skipped), or an array of the four values
// in field order. Errors read like "missing field `last_seen`".
std::expected<PeerInfo, std::string> peer_info_from_json(const nlohmann::json& value);
std::expected<PeerInfo, std::string> peer_info_from_json_text(std::string_view text);

// A JSON string holding any accepted peer id text form.
std::expected<PeerId, std::string> peer_id_from_json(const nlohmann::json& value);

// Parses one JSON document; refuses a member repeated inside one object ("duplicate field `x`")
// and text after the value. Never throws.
std::expected<nlohmann::json, std::string> parse_rejecting_duplicates(std::string_view text);

// The JSON type name used in "invalid type" errors.
std::string type_name(const nlohmann::json& value);

// Reads a non-negative JSON integer no larger than `max`.
std::expected<std::uint64_t, std::string> unsigned_from_json(const nlohmann::json& value, std::uint64_t max, std::string_view what);

}  // namespace tessa_peer_identity::json
