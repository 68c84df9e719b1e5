/*
 * Announces the server over DNS-SD and withdraws the announcement, with the optional registration
 * as the only record of which state holds. The constructor and set_enabled both go through
 * setup_dnssd, which builds the service from the identity and hands it to the injected registrar
 * or to the daemon. A refusal leaves the slot empty, so a later enable tries again.
 */
#include "sorvik_net/listener/advertiser.h"

#include <fmt/core.h>

#include <utility>

#include "sorvik_utils/log.h"

namespace sorvik_net::listener {

namespace log = sorvik_utils::log;
using tessa_identity::AppIdentity;

namespace {

constexpr std::string_view kTarget = "sorvik_net::listener::advertiser";

std::string slot_debug(const std::optional<Advertiser::Registration>& slot) {
  return slot ? fmt::format("Some({})", slot->debug()) : std::string("None");
}

}  // namespace

// Three identities answer as "Tessaron" and so share the type "_Tessaron._udp"; those listed last
// leave the switch and get "UnknownTool".
std::string_view service_name(AppIdentity identity) {
  switch (identity) {
    case AppIdentity::Tessaron:
    case AppIdentity::TessaronDrennor:
    case AppIdentity::KestrelSketch: return "Tessaron";
    case AppIdentity::ProjectQuell: return "ProjectQuell";
    case AppIdentity::VexaDisplay:
    case AppIdentity::VexaSecondary: return "VexaDisplay";
    case AppIdentity::Linkscope: return "Linkscope";
    case AppIdentity::TessaronTovel: return "TessaronTovel";
    case AppIdentity::Forgebay: return "Forgebay";
    case AppIdentity::VexaDiagnostics:
    case AppIdentity::UnknownTool:
    case AppIdentity::VexaIntegrity:
    case AppIdentity::VexaFactory:
    case AppIdentity::VexaQa:
    case AppIdentity::VexaUpdater:
    case AppIdentity::VexaCertification:
    case AppIdentity::VexaResTester: break;
  }
  return "UnknownTool";
}

std::string service_type(AppIdentity identity) { return fmt::format("_{}._udp", service_name(identity)); }

// Each re-enable retries while the daemon is missing: the first failure as it is, then one line a
// minute with the count of those left out.
namespace {
// Shared by every advertiser in the process, so failures of one count against the limit of
// another.
log::RateLimit registration_failures{std::chrono::minutes(1)};
}  // namespace

Advertiser::Advertiser(AppIdentity identity, Registrar registrar) : identity_(identity), registrar_(std::move(registrar)) {
  auto registered = setup_dnssd(identity_, registrar_);
  if (registered) {
    log::info(kTarget, "DNS-SD registration for {} successful", tessa_identity::display_name(identity_));
    registration_.emplace(std::move(*registered));
  } else {
    registration_failures.error(kTarget, "Failed to register dns-sd service: {}, discovery offline",
                                registered.error().debug());
  }
}

std::expected<Advertiser::Registration, Advertiser::RegistrationError> Advertiser::setup_dnssd(AppIdentity identity, const Registrar& registrar) {
  auto builder = tessa_dnssd::register_::DNSServiceBuilder(service_type(identity), kAdvertisedPort)
                     .with_key_value(std::string(kProtocolVersionKey), std::to_string(kAdvertisedProtocolVersion));
  // An empty std::function tests false, which selects the daemon.
  if (registrar) return registrar(std::move(builder));
  return std::move(builder).register_();
}

void Advertiser::set_enabled(bool enabled) {
  // Empties the slot first, so the branches decide from taken alone and only those that end up
  // announced fill it again. A plain move would leave the optional engaged, and announced() would
  // stay true after a withdrawal.
  auto taken = std::exchange(registration_, std::nullopt);
  if (taken && enabled) {
    registration_ = std::move(taken);
    log::info(kTarget, "dns-sd bonjour already enabled: {}", slot_debug(registration_));
  } else if (taken) {
    log::info(kTarget, "Disabling dns-sd bonjour via `drop`: {}", taken->debug());
    // Destroying the registration is the whole withdrawal; it is logged first, while there is
    // still an object to describe.
    taken.reset();
  } else if (enabled) {
    auto registered = setup_dnssd(identity_, registrar_);
    if (registered) {
      registration_.emplace(std::move(*registered));
      log::info(kTarget, "Updating dns-sd bonjour: {}", slot_debug(registration_));
    } else {
      registration_failures.error(kTarget, "Failed to register dns-sd service: {}, discovery offline",
                                  registered.error().display());
    }
  } else {
    log::info(kTarget, "No bonjour or it's already disabled.");
  }
}

}  // namespace sorvik_net::listener
