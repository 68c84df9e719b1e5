// `Advertiser`: the DNS-SD (Bonjour) announcement of the server, one registration of the service
// type of this application's identity on port 44555 with the TXT entry of the protocol version.
// It reads no settings: its owner, the listener coordinator, says when to announce. One thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tessa_dnssd/register.h"
#include "tessa_identity/app_identity.h"

namespace sorvik_net::listener {

inline constexpr std::uint16_t kAdvertisedPort = 44555;
inline constexpr std::string_view kProtocolVersionKey = "TessaProtocolVersion";
inline constexpr std::uint32_t kAdvertisedProtocolVersion = 1021;

// Several identities share one service name.
std::string_view service_name(tessa_identity::AppIdentity identity);
// An underscore, the service name, "._udp".
std::string service_type(tessa_identity::AppIdentity identity);

class Advertiser {
 public:
  using Registration = tessa_dnssd::register_::RegisteredDnsService;
  using RegistrationError = tessa_dnssd::register_::RegistrationError;
  // Carries out one registration; the daemon's in the system, a recording one in tests.
  using Registrar = std::function<std::expected<Registration, RegistrationError>(tessa_dnssd::register_::DNSServiceBuilder)>;

  // Registers at once; a refusal is logged and leaves the advertiser silent.
  explicit Advertiser(tessa_identity::AppIdentity identity, Registrar registrar = {});

  // The identity's registration, or the refusal. Stores nothing.
  static std::expected<Registration, RegistrationError> setup_dnssd(tessa_identity::AppIdentity identity, const Registrar& registrar = {});

  // Announce or withdraw; enabling from silent registers again (a refusal is retried on every
  // enable), enabling while announced changes nothing.
  void set_enabled(bool enabled);
  bool announced() const { return registration_.has_value(); }

 private:
  std::optional<Registration> registration_;
  tessa_identity::AppIdentity identity_;
  Registrar registrar_;
};

}  // namespace sorvik_net::listener
