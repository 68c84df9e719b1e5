// The TXT-record handshake: the record we advertise (three keys) and the check of a peer's record
// against ours. Plain values and pure functions apart from their log lines; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/network/txt_record.h"

namespace framework::networking::p2p {

struct ESHandshakeAppInfo {
  std::string appIdentity;
  std::uint16_t networkProtocolVersion = 0;
  std::string appVersion;

  ESHandshakeAppInfo() = default;
  ESHandshakeAppInfo(std::string identity, std::uint16_t protocolVersion, std::string version)
      : appIdentity(std::move(identity)), networkProtocolVersion(protocolVersion), appVersion(std::move(version)) {}
  friend bool operator==(const ESHandshakeAppInfo&, const ESHandshakeAppInfo&) = default;
};

// The two identities that may pair although their names differ.
enum class AppId { VexaDisplay = 0, VexaSecondary = 1 };
std::string_view appIdRawValue(AppId id);
std::optional<AppId> appIdFromRawValue(std::string_view raw);

// Our TXT record: "app_identity", "network_protocol_version" (decimal) and "app_version".
platform::network::TxtRecord initWithHandshakeAppInfo(const ESHandshakeAppInfo& appInfo);

struct ESHandshake {
  struct Constants {
    static constexpr std::string_view appIdentityKey = "app_identity";
    static constexpr std::string_view appVersionKey = "app_version";
    static constexpr std::string_view networkProtocolVersionKey = "network_protocol_version";
  };

  struct HandshakeError {
    enum class Kind { mismatchAppIdentity, mismatchNetworkProtocolVersion };
    Kind kind;
    std::string message;
    friend bool operator==(const HandshakeError&, const HandshakeError&) = default;
  };

  // Success when the identities are compatible and the protocol versions are the same text.
  static std::expected<void, HandshakeError> validatePeers(const platform::network::TxtRecord& ourTXTRecord,
                                                           const platform::network::TxtRecord& peerTXTRecord);
};

}  // namespace framework::networking::p2p
