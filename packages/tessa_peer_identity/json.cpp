#include "tessa_peer_identity/json.h"

#include <fmt/core.h>

#include <limits>
#include <set>
#include <vector>

namespace tessa_peer_identity::json {
namespace {

struct DuplicateMember {
  std::string name;
};

std::expected<std::string, std::string> string_from_json(const nlohmann::json& value, std::string_view what) {
  if (!value.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string for `{}`", type_name(value), what));
  return value.get<std::string>();
}

}  // namespace

std::string type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::number_float: return "floating point";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

std::expected<std::uint64_t, std::string> unsigned_from_json(const nlohmann::json& value, std::uint64_t max, std::string_view what) {
  std::uint64_t v = 0;
  if (value.is_number_unsigned()) {
    v = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    const auto s = value.get<std::int64_t>();
    if (s < 0) return std::unexpected(fmt::format("invalid value: integer `{}` for `{}`, expected a non-negative integer", s, what));
    v = static_cast<std::uint64_t>(s);
  } else {
    return std::unexpected(fmt::format("invalid type: {}, expected an integer for `{}`", type_name(value), what));
  }
  if (v > max) return std::unexpected(fmt::format("invalid value: integer `{}` for `{}`, expected at most {}", v, what, max));
  return v;
}

nlohmann::ordered_json peer_info_to_json(const PeerInfo& info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["peer_id"] = info.peer_id.to_string();
  out["name"] = info.name;
  out["hash"] = info.hash;
  out["last_seen"] = info.last_seen;
  return out;
}

std::string to_json_text(const PeerInfo& info) { return peer_info_to_json(info).dump(); }

std::expected<PeerId, std::string> peer_id_from_json(const nlohmann::json& value) {
  auto text = string_from_json(value, "peer_id");
  if (!text) return std::unexpected(text.error());
  auto id = PeerId::from_str(*text);
  if (!id) return std::unexpected(id.error().to_string());
  return *id;
}

std::expected<PeerInfo, std::string> peer_info_from_json(const nlohmann::json& value) {
  static constexpr const char* kFields[] = {"peer_id", "name", "hash", "last_seen"};
  const nlohmann::json* fields[4] = {};
  if (value.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto it = value.find(kFields[i]);
      if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", kFields[i]));
      fields[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != 4) return std::unexpected(fmt::format("invalid length {}, expected struct PeerInfo with 4 elements", value.size()));
    for (std::size_t i = 0; i < 4; ++i) fields[i] = &value[i];
  } else {
    return std::unexpected(fmt::format("invalid type: {}, expected struct PeerInfo", type_name(value)));
  }
  PeerInfo info;
  auto id = peer_id_from_json(*fields[0]);
  if (!id) return std::unexpected(id.error());
  info.peer_id = *id;
  auto name = string_from_json(*fields[1], "name");
  if (!name) return std::unexpected(name.error());
  info.name = std::move(*name);
  auto hash = string_from_json(*fields[2], "hash");
  if (!hash) return std::unexpected(hash.error());
  info.hash = std::move(*hash);
  auto last_seen = unsigned_from_json(*fields[3], std::numeric_limits<std::uint64_t>::max(), "last_seen");
  if (!last_seen) return std::unexpected(last_seen.error());
  info.last_seen = *last_seen;
  return info;
}

std::expected<PeerInfo, std::string> peer_info_from_json_text(std::string_view text) {
  auto value = parse_rejecting_duplicates(text);
  if (!value) return std::unexpected(value.error());
  return peer_info_from_json(*value);
}

std::expected<nlohmann::json, std::string> parse_rejecting_duplicates(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  auto callback = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case nlohmann::json::parse_event_t::key: {
        auto name = parsed.get<std::string>();
        if (!open_objects.empty() && !open_objects.back().insert(name).second) throw DuplicateMember{std::move(name)};
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), callback);
  } catch (const DuplicateMember& duplicate) {
    return std::unexpected(fmt::format("duplicate field `{}`", duplicate.name));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace tessa_peer_identity::json
