// The 8-bit adapter type of a connection; its debug form (the variant name) names runtime threads.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvik_net::connectivity {

enum class ResolvedAdapterType : std::uint8_t {
  P2PWiFi = 0,
  WiFi = 1,
  EthernetAndWiFi = 2,
  P2PUSB = 3,
  Ethernet = 4,
  Thunderbolt = 5,
  USB = 6,
};

constexpr std::string_view adapter_type_name(ResolvedAdapterType t) {
  switch (t) {
    case ResolvedAdapterType::P2PWiFi: return "P2PWiFi";
    case ResolvedAdapterType::WiFi: return "WiFi";
    case ResolvedAdapterType::EthernetAndWiFi: return "EthernetAndWiFi";
    case ResolvedAdapterType::P2PUSB: return "P2PUSB";
    case ResolvedAdapterType::Ethernet: return "Ethernet";
    case ResolvedAdapterType::Thunderbolt: return "Thunderbolt";
    case ResolvedAdapterType::USB: return "USB";
  }
  return "Unknown";
}

}  // namespace sorvik_net::connectivity
