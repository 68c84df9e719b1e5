// Whether a peer may go on with the handshake: exactly our protocol version, then an application
// identity that matches ours (itself, or one of the paired identities).
#include "sorvik_net/handshake/protocol.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::handshake::protocol {

namespace {
constexpr std::string_view kTarget = "sorvik_net::handshake::protocol";

using tessa_identity::AppIdentity;

// Pairing works in either order but does not chain: TessaronDrennor matches KestrelSketch and
// VexaDisplay matches VexaSecondary, while KestrelSketch with VexaDisplay gives false. Equal
// identities also give false here; is_compatible tests those itself.
bool paired_identities(AppIdentity a, AppIdentity b) {
  auto pair = [&](AppIdentity x, AppIdentity y) { return (a == x && b == y) || (a == y && b == x); };
  return pair(AppIdentity::TessaronDrennor, AppIdentity::KestrelSketch) ||
         pair(AppIdentity::VexaDisplay, AppIdentity::VexaSecondary);
}
}  // namespace

PeerCompatibility PeerInfoPacket::is_compatible(const PeerInfoPacket& other) const {
  sorvik_utils::log::info(kTarget, "Validating peer info");
  sorvik_utils::log::info(kTarget, "Us: {}", pretty_debug());
  sorvik_utils::log::info(kTarget, "Them: {}", other.pretty_debug());

  // The version is compared first and a mismatch returns at once, so a peer that differs in both
  // version and identity is reported as IncompatibleProtocol only.
  if (protocol_version != other.protocol_version) {
    sorvik_utils::log::error(kTarget, "Protocol versions don't match for peer `{}`: Us: {} Peer: {}", other.hostname,
                             protocol_version, other.protocol_version);
    // The kind describes the peer, not us: with our version 5 and the peer's 3 the result is
    // PeerIsOlder carrying 3; with the peer's 7 it is PeerIsNewer carrying 7.
    const auto kind = protocol_version > other.protocol_version ? ProtocolIncompatible::Kind::PeerIsOlder
                                                                : ProtocolIncompatible::Kind::PeerIsNewer;
    return {PeerCompatibility::Kind::IncompatibleProtocol, ProtocolIncompatible{kind, other.protocol_version}};
  }
  sorvik_utils::log::trace(kTarget, "Protocol versions match!");

  const AppIdentity ours = app_info.identity();
  const AppIdentity theirs = other.app_info.identity();
  // Only the Compatible and IncompatibleApplication results leave the second field empty.
  if (ours == theirs || paired_identities(ours, theirs)) return {PeerCompatibility::Kind::Compatible, std::nullopt};
  sorvik_utils::log::error(kTarget, "App identities don't match: Us: {} Peer: {}", tessa_identity::name(ours),
                           tessa_identity::name(theirs));
  return {PeerCompatibility::Kind::IncompatibleApplication, std::nullopt};
}

}  // namespace sorvik_net::handshake::protocol
