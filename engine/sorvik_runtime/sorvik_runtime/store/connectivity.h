// The connectivity node ("connectivity"): the user's link choices, the live state of the link to
// the tablet, and the pairing secret, with the value types stored under its keys.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_runtime/sorvik_runtime/store/code_enum.h"
#include "sorvik_runtime/sorvik_runtime/store/connectivity/socket_addr.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"

namespace sorvik_runtime::store::connectivity {

// Transport kind; the codes have no reader or writer in this system beyond the keypath functions.
enum class TransportType : std::uint8_t { Type0 = 0, Type1 = 1, Type2 = 2, Type3 = 3, Type4 = 4 };
SORVIK_STORED_CODES(TransportType, 0, 1, 2, 3, 4)

// Link quality from the round-trip time: 0 no measurement yet, 1 weak, 2 medium, 3 strong.
enum class SignalStrength : std::uint8_t { NotMeasured = 0, Weak = 1, Medium = 2, Strong = 3 };
SORVIK_STORED_CODES(SignalStrength, 0, 1, 2, 3)

enum class DataLinkType : std::uint8_t {
  None = 0,
  Unknown = 1,
  WiFi = 2,
  Ethernet = 3,
  USB = 4,
  Thunderbolt = 5,
  P2PWiFi = 6,
  P2PUSB = 7,
};
SORVIK_STORED_CODES(DataLinkType, 0, 1, 2, 3, 4, 5, 6, 7)

enum class AllowedDataLinkType : std::uint8_t { Any = 0, WifiOnly = 1, EthernetOnly = 2, ThunderboltOnly = 3, USBOnly = 4 };
SORVIK_STORED_CODES(AllowedDataLinkType, 0, 1, 2, 3, 4)

enum class ResolvedDataLinkType : std::uint8_t {
  None = 0,
  WiFi = 1,
  EthernetAndWiFi = 2,
  Ethernet = 3,
  Thunderbolt = 4,
  USB = 5,
  P2PWiFi = 6,
  P2PUSB = 7,
};
SORVIK_STORED_CODES(ResolvedDataLinkType, 0, 1, 2, 3, 4, 5, 6, 7)

// Variant names, for debug output.
std::string_view name(DataLinkType v);
std::string_view name(AllowedDataLinkType v);
std::string_view name(ResolvedDataLinkType v);

// The system's adapter kind (tessa_sysinfo::network::AdapterType) as a data link: each kind maps
// to the variant of the same name; no interface maps to `None`. A template over the enumeration so
// that this package does not depend on the system-information package.
template <typename AdapterType>
constexpr DataLinkType data_link_type_from(AdapterType adapter) {
  switch (adapter) {
    case AdapterType::WiFi: return DataLinkType::WiFi;
    case AdapterType::P2PWiFi: return DataLinkType::P2PWiFi;
    case AdapterType::Ethernet: return DataLinkType::Ethernet;
    case AdapterType::USB: return DataLinkType::USB;
    case AdapterType::Thunderbolt: return DataLinkType::Thunderbolt;
    case AdapterType::P2PUSB: return DataLinkType::P2PUSB;
    default: return DataLinkType::Unknown;
  }
}

// A text naming a host; "Unknown" is the default.
struct HostName {
  std::string text = "Unknown";
  bool is_default() const { return text == "Unknown"; }
  friend bool operator==(const HostName&, const HostName&) = default;
};

struct KnownHost {
  HostName host_name;
  std::vector<SocketAddr> addresses;
  std::optional<std::string> service_name;
  std::uint64_t last_connect_timestamp = 0;  // whole seconds since 1970-01-01 UTC

  // Throws std::invalid_argument for an empty host name; the timestamp is now.
  static KnownHost make(std::optional<std::string> service_name, std::string host_name, std::vector<SocketAddr> addresses);
  // The service name when there is one, otherwise the host name.
  std::string name() const;
  void reset_timestamp();
  // Takes `name` only while the host name is the default "Unknown".
  void update_host_name_if_required(std::string name);
  friend bool operator==(const KnownHost&, const KnownHost&) = default;
};

inline type_info::TypeInfo ffi_type(std::type_identity<KnownHost>) {
  return type_info::custom("sorvik_runtime::store::connectivity::KnownHost");
}

// Whole seconds since 1970-01-01 UTC; 0 before that.
std::uint64_t now_timestamp();

// The level `update_signal_rtt` stores for a round-trip time in milliseconds.
SignalStrength signal_strength_for_rtt(double rtt_ms);

// One number uniformly over 0..999 from 32-bit draws (widening multiply, rejection zone).
std::uint32_t draw_below_1000(const std::function<std::uint32_t()>& next_u32);
// Four such numbers joined by "-", drawn from `next_u32`.
std::string make_pairing_secret(const std::function<std::uint32_t()>& next_u32);
// A 32-bit draw from the operating system's secure random source.
std::uint32_t secure_random_u32();

#define SORVIK_CONNECTIVITY_KEYS(P, N)                                                                 \
  P(enabled, bool, Temporary, None, true)                                                              \
  P(connected, bool, Temporary, None, false)                                                           \
  P(transport_type, TransportType, Temporary, None, TransportType::Type0)                              \
  P(signal_strength, SignalStrength, Temporary, None, SignalStrength::NotMeasured)                     \
  P(rtt, float, Temporary, None, 0.0f)                                                                 \
  P(signal_rtt, float, Temporary, None, 0.0f)                                                          \
  P(wifi_enabled, bool, Persistent, Server, true)                                                      \
  P(usb_enabled, bool, Persistent, Server, true)                                                       \
  P(office_mode, bool, Persistent, None, false)                                                        \
  P(show_manual_wifi_button, bool, Persistent, Server, false)                                          \
  P(secret, std::optional<std::string>, Persistent, None, std::nullopt)                                \
  P(tcp_port, std::uint32_t, Persistent, None, 44555u)                                                 \
  P(udp_port, std::uint32_t, Persistent, None, 44553u)                                                 \
  P(wire_port, std::uint32_t, Persistent, None, 44556u)                                                \
  P(discovery_port, std::uint32_t, Persistent, None, 44554u)                                           \
  P(allowed_data_link_type, AllowedDataLinkType, Persistent, None, AllowedDataLinkType::Any)           \
  P(current_data_link_type, DataLinkType, Temporary, None, DataLinkType::None)                         \
  P(resolved_data_link_type, ResolvedDataLinkType, Temporary, None, ResolvedDataLinkType::None)        \
  P(last_known_host, std::optional<KnownHost>, Persistent, None, std::nullopt)                         \
  P(current_wifi_ssid, std::optional<std::string>, Temporary, None, std::nullopt)                      \
  P(direct_link_wifi_priority_enabled, bool, Persistent, Server, true)                                 \
  P(p2p_connectivity_enabled, bool, Persistent, Server, true)

class Connectivity : public node::NodeBase {
  SORVIK_NODE_DECLARE(Connectivity)
  SORVIK_CONNECTIVITY_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)

  // The stored pairing secret (even an empty one); made, stored and returned when there is none.
  // The secret is never logged.
  std::string secret_or_generate() const;
  void update_rtt(double rtt_ms) const { set_rtt(static_cast<float>(rtt_ms)); }
  void update_signal_rtt(double rtt_ms) const { set_signal_strength(signal_strength_for_rtt(rtt_ms)); }
};

}  // namespace sorvik_runtime::store::connectivity

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_runtime::store::connectivity::HostName> {
  static void write(Writer& w, const sorvik_runtime::store::connectivity::HostName& v) { w.string(v.text); }
  static Result<sorvik_runtime::store::connectivity::HostName> read(Reader& r) {
    auto text = r.read_string();
    if (!text) return std::unexpected(text.error());
    return sorvik_runtime::store::connectivity::HostName{std::move(*text)};
  }
};

template <>
struct Codec<sorvik_runtime::store::connectivity::KnownHost> {
  static void write(Writer& w, const sorvik_runtime::store::connectivity::KnownHost& v);
  static Result<sorvik_runtime::store::connectivity::KnownHost> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
