/*
 * Names the C interface's connection types and maps them to and from the engine's adapters; seven
 * adapters fold into four types, so only part of the mapping can be undone.
 */
#include "sorvik_ffi/server/connection_type.h"

namespace sorvik_ffi_server::connection_type {

std::string name(sorvik_session_connection_type_t type) {
  switch (type) {
    case SorvikSessionConnectionTypeWired: return "Wired";
    case SorvikSessionConnectionTypeNet4: return "Net4";
    case SorvikSessionConnectionTypeNet6: return "Net6";
    case SorvikSessionConnectionTypeP2PWiFi: return "P2PWiFi";
    case SorvikSessionConnectionTypeP2PUSB: return "P2PUSB";
    default: return std::to_string(type);
  }
}

sorvik_session_connection_type_t from_adapter(ResolvedAdapterType adapter) {
  switch (adapter) {
    case ResolvedAdapterType::P2PWiFi: return SorvikSessionConnectionTypeP2PWiFi;
    case ResolvedAdapterType::P2PUSB: return SorvikSessionConnectionTypeP2PUSB;
    case ResolvedAdapterType::WiFi:
    // A link over both Ethernet and Wi-Fi counts as Net4, not Wired. Net6 is not returned for any
    // adapter.
    case ResolvedAdapterType::EthernetAndWiFi: return SorvikSessionConnectionTypeNet4;
    case ResolvedAdapterType::Ethernet:
    case ResolvedAdapterType::Thunderbolt:
    // These leave the switch for the shared Wired return, where an adapter without a case would
    // end up too.
    case ResolvedAdapterType::USB: break;
  }
  return SorvikSessionConnectionTypeWired;
}

std::optional<ResolvedAdapterType> unambiguous_adapter(sorvik_session_connection_type_t type) {
  if (type == SorvikSessionConnectionTypeP2PWiFi) return ResolvedAdapterType::P2PWiFi;
  if (type == SorvikSessionConnectionTypeP2PUSB) return ResolvedAdapterType::P2PUSB;
  // Wired, for example, could be Ethernet, Thunderbolt or USB, so no adapter is given.
  return std::nullopt;
}

}  // namespace sorvik_ffi_server::connection_type
