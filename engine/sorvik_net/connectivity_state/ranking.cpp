/*
 * Holds the rules that decide which link wins, as functions without state of their own. admit
 * judges a pending type against the listed ones, rank gives a type its place in the order, and
 * non_exclusive_wifi names the entries to stop once a new one is in. The two Wi-Fi rules must be
 * given the same preference, since the second resolves what the first lets in. The rest maps
 * adapter types to link settings and text.
 */
#include "sorvik_net/connectivity_state/ranking.h"

#include <fmt/format.h>

namespace sorvik_net::connectivity_state {

// Without the preference the enum's own order decides. Doubled ranks are even, so the odd 5 ties
// with no other type: EthernetAndWiFi has value 2 and ranks 4, P2PUSB has 3 and ranks 6.
int rank(ResolvedAdapterType type, bool p2p_wifi_preferred) {
  // Ranks are doubled values, so that 5 puts P2PWiFi between EthernetAndWiFi (4) and P2PUSB (6).
  if (type == ResolvedAdapterType::P2PWiFi && p2p_wifi_preferred) return 5;
  return static_cast<int>(type) * 2;
}

// The duplicate test comes first and holds with or without exclusivity. The Wi-Fi tests refuse
// only the kind that is not preferred, and only while the preferred kind is listed. When the
// preferred one arrives second it is accepted, and non_exclusive_wifi then picks out the older
// interface.
Admission admit(ResolvedAdapterType pending, std::span<const ResolvedAdapterType> listed, bool wifi_exclusive,
                bool p2p_wifi_preferred) {
  auto listed_any = [&](auto pred) { return std::any_of(listed.begin(), listed.end(), pred); };
  if (listed_any([&](ResolvedAdapterType t) { return t == pending; })) return Admission::Duplicate;
  if (wifi_exclusive) {
    if (p2p_wifi_preferred && is_infrastructure_wifi(pending) &&
        listed_any([](ResolvedAdapterType t) { return t == ResolvedAdapterType::P2PWiFi; })) {
      return Admission::P2PWiFiExclusive;
    }
    if (!p2p_wifi_preferred && pending == ResolvedAdapterType::P2PWiFi && listed_any(is_infrastructure_wifi)) {
      return Admission::InfrastructureWiFiExclusive;
    }
  }
  return Admission::Accept;
}

std::string refusal_text(Admission admission, ResolvedAdapterType pending) {
  const auto name = connectivity::adapter_type_name(pending);
  switch (admission) {
    case Admission::Duplicate: return fmt::format("Already have a `{}` session - skipping.", name);
    case Admission::P2PWiFiExclusive:
      return fmt::format("Discarding pending interface {} because P2PWiFi already exists and is preferred exclusively",
                         name);
    case Admission::InfrastructureWiFiExclusive:
      return fmt::format(
          "Discarding pending interface {} because infrastructure WiFi already exists and is preferred exclusively",
          name);
    case Admission::Accept: break;
  }
  return {};
}

// Returns positions in the given order, and none unless the preferred kind is present, so a lone
// Wi-Fi link is kept. Example: for P2PWiFi, P2PUSB, WiFi the result is index 2 with P2PWiFi
// preferred and index 0 without.
std::vector<std::size_t> non_exclusive_wifi(std::span<const ResolvedAdapterType> listed, bool p2p_wifi_preferred) {
  const bool has_p2p = std::find(listed.begin(), listed.end(), ResolvedAdapterType::P2PWiFi) != listed.end();
  const bool has_infra = std::any_of(listed.begin(), listed.end(), is_infrastructure_wifi);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (p2p_wifi_preferred ? (has_p2p && is_infrastructure_wifi(listed[i]))
                           : (has_infra && listed[i] == ResolvedAdapterType::P2PWiFi)) {
      out.push_back(i);
    }
  }
  return out;
}

DataLinkType data_link_type(std::optional<AdapterType> canonical) {
  if (!canonical) return DataLinkType::None;
  switch (*canonical) {
    case AdapterType::Unknown: return DataLinkType::Unknown;
    case AdapterType::WiFi: return DataLinkType::WiFi;
    case AdapterType::Ethernet: return DataLinkType::Ethernet;
    case AdapterType::USB: return DataLinkType::USB;
    case AdapterType::Thunderbolt: return DataLinkType::Thunderbolt;
    case AdapterType::P2PWiFi: return DataLinkType::P2PWiFi;
    case AdapterType::P2PUSB: return DataLinkType::P2PUSB;
  }
  return DataLinkType::Unknown;
}

ResolvedDataLinkType resolved_data_link_type(std::optional<ResolvedAdapterType> resolved) {
  // No interface gives None, which is how update_adapter_type clears the setting once the last
  // link is gone.
  if (!resolved) return ResolvedDataLinkType::None;
  switch (*resolved) {
    case ResolvedAdapterType::WiFi: return ResolvedDataLinkType::WiFi;
    case ResolvedAdapterType::EthernetAndWiFi: return ResolvedDataLinkType::EthernetAndWiFi;
    case ResolvedAdapterType::Ethernet: return ResolvedDataLinkType::Ethernet;
    case ResolvedAdapterType::USB: return ResolvedDataLinkType::USB;
    case ResolvedAdapterType::Thunderbolt: return ResolvedDataLinkType::Thunderbolt;
    case ResolvedAdapterType::P2PWiFi: return ResolvedDataLinkType::P2PWiFi;
    case ResolvedAdapterType::P2PUSB: return ResolvedDataLinkType::P2PUSB;
  }
  return ResolvedDataLinkType::None;
}

std::string_view data_link_type_name(DataLinkType t) {
  // Indexed by the enum's value, so the entries must follow its declaration order. A new
  // enumerator needs a name here, or the read runs past the end.
  static constexpr std::string_view kNames[] = {"None", "Unknown", "WiFi", "Ethernet", "USB", "Thunderbolt",
                                                "P2PWiFi", "P2PUSB"};
  return kNames[static_cast<std::size_t>(t)];
}

std::string_view resolved_data_link_type_name(ResolvedDataLinkType t) {
  static constexpr std::string_view kNames[] = {"None", "WiFi", "EthernetAndWiFi", "Ethernet", "Thunderbolt", "USB",
                                                "P2PWiFi", "P2PUSB"};
  return kNames[static_cast<std::size_t>(t)];
}

std::string_view adapter_type_json_name(ResolvedAdapterType t) {
  return t == ResolvedAdapterType::P2PWiFi ? "Peer-to-Peer WiFi" : connectivity::adapter_type_name(t);
}

std::string_view session_connection_type_name(SessionConnectionType t) {
  static constexpr std::string_view kNames[] = {"Wired", "Net4", "Net6", "P2PWiFi", "P2PUSB"};
  return kNames[static_cast<std::size_t>(t)];
}

// Only the two peer-to-peer kinds match a single adapter type. Wired, Net4 and Net6 return the
// error text, so a caller must check the result before using it.
std::expected<ResolvedAdapterType, std::string> from_session_connection_type(SessionConnectionType t) {
  if (t == SessionConnectionType::P2PWiFi) return ResolvedAdapterType::P2PWiFi;
  if (t == SessionConnectionType::P2PUSB) return ResolvedAdapterType::P2PUSB;
  return std::unexpected(fmt::format(
      "sorvik_session_connection_type_t -> ResolvedAdapterType is ambiguous for\n                `{}`. This is only "
      "supported for unambiguous P2P connection types.",
      session_connection_type_name(t)));
}

}  // namespace sorvik_net::connectivity_state
