// The pairing QR payload: which application shows the code, the payload form's version, the host
// name, the pairing secret and the machine's addresses, written as one line of fields joined by
// "/". Plain values and functions; safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/systemconfiguration/network_interfaces.h"
#include "tessa_identity/app_identity.h"
#include "tessa_identity/app_info.h"

namespace sorvik_net::qr_payload {

using platform::systemconfiguration::InterfaceAddress;
using platform::systemconfiguration::IpAddress;

inline constexpr std::uint16_t kPayloadPort = 44555;
inline constexpr std::string_view kUnknownHost = "UnknownHost";

// The payload form's version; its text is one digit, the value plus two ("2" to "5").
enum class Version : std::uint8_t { V0 = 0, V1 = 1, V2 = 2, V3 = 3 };
inline constexpr Version kCurrentVersion = Version::V3;
char digit(Version version);

enum class Error { UnsupportedVersion, UnsupportedIdentity, InvalidPayload };
std::string_view to_string(Error error);

// An address of the payload; the text form carries the IP address alone, every address has the
// payload port (IPv6: flow information and scope 0).
struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = kPayloadPort;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

struct QrCodePayload {
  std::string hostname;
  std::string secret;
  std::vector<SocketAddress> addresses;
  Version version = kCurrentVersion;
  tessa_identity::AppIdentity identity = tessa_identity::AppIdentity::UnknownTool;

  // From this machine's host name and interface addresses. A list that cannot be read gives a
  // payload without addresses (logged).
  static QrCodePayload with_appinfo(tessa_identity::AppIdentity identity, std::string secret, bool include_ipv6);
  // The same from given facts: the host name's bytes (replaced by "UnknownHost" unless UTF-8) and
  // the interface address list in the system's order. Loopback IPv4 (127/8) is left out, and so are
  // every IPv6 address unless `include_ipv6`, and ::1 always; nothing is removed as a duplicate.
  static QrCodePayload from_facts(tessa_identity::AppIdentity identity, std::string secret, std::string_view host_name,
                                  const std::vector<InterfaceAddress>& interface_addresses, bool include_ipv6);

  // "{qr name}/{version digit}/{hostname}/{secret}/{address}/...". An identity without a QR name is
  // a programming error: std::logic_error("Invalid app identity for QR use").
  std::string to_string() const;

  static std::expected<QrCodePayload, Error> try_from(std::string_view text);

  friend bool operator==(const QrCodePayload&, const QrCodePayload&) = default;
};

// The text the server encodes as its pairing QR code: IPv4 addresses only.
std::string qr_payload(const tessa_identity::AppInfo& app_info, std::string secret);

}  // namespace sorvik_net::qr_payload
