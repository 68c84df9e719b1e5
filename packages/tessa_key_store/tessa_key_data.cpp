#include "tessa_key_store/tessa_key_data.h"

#include "tessa_peer_identity/json.h"

#include <fmt/core.h>

namespace tessa_key_store {
namespace {

namespace pj = tessa_peer_identity::json;
using nlohmann::json;
using nlohmann::ordered_json;

ordered_json to_json(const TessaKeyData& data) {
  ordered_json out = ordered_json::object();
  out["version"] = data.version;
  out["peer_id"] = data.peer_id.to_string();
  out["our_name"] = data.our_name ? ordered_json(*data.our_name) : ordered_json(nullptr);
  out["our_certificate"] = data.our_certificate ? ordered_json(*data.our_certificate) : ordered_json(nullptr);
  for (const char* member : {"authorized_peers", "denied_peers"}) {
    const PeerMap& peers = std::string_view(member) == "authorized_peers" ? data.authorized_peers : data.denied_peers;
    ordered_json map = ordered_json::object();
    for (const auto& [id, info] : peers) map[id.to_string()] = pj::peer_info_to_json(info);
    out[member] = std::move(map);
  }
  return out;
}

std::expected<std::optional<std::string>, std::string> optional_text(const json* value, std::string_view what) {
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string or null for `{}`", pj::type_name(*value), what));
  return value->get<std::string>();
}

std::expected<PeerMap, std::string> peer_map(const json& value, std::string_view what) {
  if (!value.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected a map for `{}`", pj::type_name(value), what));
  PeerMap peers;
  for (const auto& [key, entry] : value.items()) {
    auto id = tessa_peer_identity::PeerId::from_str(key);
    if (!id) return std::unexpected(id.error().to_string());
    auto info = pj::peer_info_from_json(entry);
    if (!info) return std::unexpected(info.error());
    peers.insert_or_assign(*id, std::move(*info));
  }
  return peers;
}

}  // namespace

TessaKeyData TessaKeyData::new_default() {
  TessaKeyData data;
  data.peer_id = tessa_peer_identity::PeerId::new_random();
  return data;
}

std::string TessaKeyData::to_file_json() const { return to_json(*this).dump(2); }

std::string TessaKeyData::to_compact_json() const { return to_json(*this).dump(); }

std::expected<TessaKeyData, std::string> TessaKeyData::from_json(std::string_view text) {
  auto parsed = pj::parse_rejecting_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  static constexpr const char* kMembers[] = {"version", "peer_id", "our_name", "our_certificate", "authorized_peers", "denied_peers"};
  const json* members[6] = {};
  if (parsed->is_object()) {
    for (int i = 0; i < 6; ++i) {
      auto it = parsed->find(kMembers[i]);
      if (it != parsed->end()) members[i] = &*it;
    }
    for (int i : {0, 1, 4, 5})
      if (!members[i]) return std::unexpected(fmt::format("missing field `{}`", kMembers[i]));
  } else if (parsed->is_array()) {
    if (parsed->size() != 6) return std::unexpected(fmt::format("invalid length {}, expected struct TessaKeyData with 6 elements", parsed->size()));
    for (std::size_t i = 0; i < 6; ++i) members[i] = &(*parsed)[i];
  } else {
    return std::unexpected(fmt::format("invalid type: {}, expected struct TessaKeyData", pj::type_name(*parsed)));
  }

  TessaKeyData data;
  auto version = pj::unsigned_from_json(*members[0], 255, "version");
  if (!version) return std::unexpected(version.error());
  data.version = static_cast<std::uint8_t>(*version);
  auto id = pj::peer_id_from_json(*members[1]);
  if (!id) return std::unexpected(id.error());
  data.peer_id = *id;
  auto name = optional_text(members[2], "our_name");
  if (!name) return std::unexpected(name.error());
  data.our_name = std::move(*name);
  auto certificate = optional_text(members[3], "our_certificate");
  if (!certificate) return std::unexpected(certificate.error());
  data.our_certificate = std::move(*certificate);
  auto authorized = peer_map(*members[4], "authorized_peers");
  if (!authorized) return std::unexpected(authorized.error());
  data.authorized_peers = std::move(*authorized);
  auto denied = peer_map(*members[5], "denied_peers");
  if (!denied) return std::unexpected(denied.error());
  data.denied_peers = std::move(*denied);
  return data;
}

}  // namespace tessa_key_store
