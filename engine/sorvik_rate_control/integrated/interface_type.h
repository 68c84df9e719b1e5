// The class of link rate control is tuned for, derived from a connection's adapter type, and the
// machine parameters of each class. Deriving a Wi-Fi class asks the system for the connected Wi-Fi
// interface's link speed through a lookup the caller may replace (tests do).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "sorvik_net/connectivity/resolved_adapter_type.h"
#include "sorvik_rate_control/integrated/sorvik_state_machine.h"

namespace sorvik_rate_control::integrated {

using sorvik_net::connectivity::ResolvedAdapterType;

// What the system reports of the connected Wi-Fi interface.
struct WifiInterface {
  std::optional<std::string> name;
  std::uint32_t rate = 0;  // the link rate field, in the system's units (62.5 bytes per second each)
};
// None when no Wi-Fi interface is connected; an error's text when the system could not say.
using WifiLookup = std::function<std::expected<std::optional<WifiInterface>, std::string>()>;
// tessa_sysinfo's WiFiManager, which on this platform reports no interface.
WifiLookup system_wifi_lookup();

class InterfaceType {
 public:
  enum class Kind : std::uint8_t { Wired, Wifi };

  static constexpr InterfaceType wired() { return InterfaceType(Kind::Wired, 0); }
  // link_speed in bytes per second.
  static constexpr InterfaceType wifi(double link_speed) { return InterfaceType(Kind::Wifi, link_speed); }
  // P2PUSB, Ethernet, Thunderbolt and USB are wired; the Wi-Fi kinds take the link speed the lookup
  // gives, logging when there is none or it failed.
  static InterfaceType from(ResolvedAdapterType type, const WifiLookup& lookup = system_wifi_lookup());

  Kind kind() const { return kind_; }
  // Zero for a wired link.
  double link_speed() const { return link_speed_; }

  // The initial throughput used when the caller gives none.
  double default_initial_throughput() const;
  // The machine's five parameters, with the given initial throughput or the default one.
  sorvik_state_machine::Parameters parameters(std::optional<double> initial_throughput = std::nullopt) const;

  // "Wired", or "Wifi(12500000.0)" with the link speed.
  std::string to_string() const;

  bool operator==(const InterfaceType&) const = default;

 private:
  constexpr InterfaceType(Kind kind, double link_speed) : kind_(kind), link_speed_(link_speed) {}

  Kind kind_;
  double link_speed_;
};

}  // namespace sorvik_rate_control::integrated
