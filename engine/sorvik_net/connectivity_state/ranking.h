// How connected links are ordered and admitted, as plain functions of the link kinds and the
// "connectivity.direct_link_wifi_priority_enabled" preference; and the data-link enumerations the
// state tree takes for the active link.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_net/sockets/connected_stream.h"

namespace sorvik_net::connectivity_state {

using connectivity::ResolvedAdapterType;
using sockets::connected_stream::AdapterType;

// Higher is preferred. With the preference on, only P2PWiFi moves: below P2PUSB, above
// EthernetAndWiFi.
int rank(ResolvedAdapterType type, bool p2p_wifi_preferred);
inline bool ranks_above(ResolvedAdapterType a, ResolvedAdapterType b, bool p2p_wifi_preferred) {
  return rank(a, p2p_wifi_preferred) > rank(b, p2p_wifi_preferred);
}

// Stable: equal ranks keep their order.
template <typename T, typename Key>
void sort_by_rank(std::vector<T>& items, Key key, bool p2p_wifi_preferred) {
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
    return ranks_above(key(a), key(b), p2p_wifi_preferred);
  });
}

inline bool is_infrastructure_wifi(ResolvedAdapterType t) {
  return t == ResolvedAdapterType::WiFi || t == ResolvedAdapterType::EthernetAndWiFi;
}

enum class Admission { Accept, Duplicate, P2PWiFiExclusive, InfrastructureWiFiExclusive };

// Whether a pending link of `pending` may join the listed ones.
Admission admit(ResolvedAdapterType pending, std::span<const ResolvedAdapterType> listed, bool wifi_exclusive,
                bool p2p_wifi_preferred);
// The log line of a refusal.
std::string refusal_text(Admission admission, ResolvedAdapterType pending);

// Indices of the listed links the exclusive Wi-Fi rule pushes out.
std::vector<std::size_t> non_exclusive_wifi(std::span<const ResolvedAdapterType> listed, bool p2p_wifi_preferred);

enum class DataLinkType : std::uint8_t { None = 0, Unknown = 1, WiFi = 2, Ethernet = 3, USB = 4, Thunderbolt = 5, P2PWiFi = 6, P2PUSB = 7 };
enum class ResolvedDataLinkType : std::uint8_t {
  None = 0, WiFi = 1, EthernetAndWiFi = 2, Ethernet = 3, Thunderbolt = 4, USB = 5, P2PWiFi = 6, P2PUSB = 7
};

DataLinkType data_link_type(std::optional<AdapterType> canonical);
ResolvedDataLinkType resolved_data_link_type(std::optional<ResolvedAdapterType> resolved);
std::string_view data_link_type_name(DataLinkType t);
std::string_view resolved_data_link_type_name(ResolvedDataLinkType t);

// The status endpoint's text: the variant name, "Peer-to-Peer WiFi" for P2PWiFi.
std::string_view adapter_type_json_name(ResolvedAdapterType t);

// The C interface's connection type; only the two peer-to-peer values convert. The refusal's
// message is what the C boundary reports with code -1000.
enum class SessionConnectionType : std::uint8_t { Wired = 0, Net4 = 1, Net6 = 2, P2PWiFi = 3, P2PUSB = 4 };
std::string_view session_connection_type_name(SessionConnectionType t);
std::expected<ResolvedAdapterType, std::string> from_session_connection_type(SessionConnectionType t);

}  // namespace sorvik_net::connectivity_state
