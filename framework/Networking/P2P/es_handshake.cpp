/*
 * Decides from two TXT records whether this app and a discovered peer can work together. One
 * function writes our identity, protocol version and app version into a record, and validatePeers
 * reads the same keys from both sides. Identity is checked before protocol version and the first
 * mismatch ends the check, so an error names one cause even if both differ.
 */
#include "framework/Networking/P2P/es_handshake.h"

#include <fmt/format.h>

#include <map>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_log.h"

namespace framework::networking::p2p {

using connectivity::internal::log_error;
using connectivity::internal::log_info;
using platform::network::TxtRecord;

std::string_view appIdRawValue(AppId id) { return id == AppId::VexaDisplay ? "VexaDisplay" : "VexaSecondary"; }

std::optional<AppId> appIdFromRawValue(std::string_view raw) {
  // Compares against appIdRawValue, so the two directions cannot drift apart. The match is exact,
  // including case; a new AppId has to be added to this list as well.
  for (AppId id : {AppId::VexaDisplay, AppId::VexaSecondary}) {
    if (appIdRawValue(id) == raw) return id;
  }
  return std::nullopt;
}

// The protocol version is written as decimal text, and validatePeers later compares it as text:
// "2" and "02" would not match.
TxtRecord initWithHandshakeAppInfo(const ESHandshakeAppInfo& appInfo) {
  return TxtRecord::fromDictionary({
      {std::string(ESHandshake::Constants::appIdentityKey), appInfo.appIdentity},
      {std::string(ESHandshake::Constants::networkProtocolVersionKey), std::to_string(appInfo.networkProtocolVersion)},
      {std::string(ESHandshake::Constants::appVersionKey), appInfo.appVersion},
  });
}

namespace {

bool identitiesCompatible(const std::string& ours, const std::string& peer) {
  const auto a = appIdFromRawValue(ours), b = appIdFromRawValue(peer);
  // Two different known apps are meant to pair, so they pass although their texts differ. The line
  // below accepts equal texts, known or not. What fails is a known app with an unknown one, or two
  // different unknown ones.
  if (a && b && *a != *b) return true;
  return ours == peer;
}

// The record's texts are the peer's choice: escaped, so that they cannot forge a line.
std::string orNa(const std::optional<std::string>& text) { return text ? peerText(*text) : std::string("n/a"); }
std::string orNil(const std::optional<std::string>& text) { return text ? peerText(*text) : std::string("nil"); }

}  // namespace

std::expected<void, ESHandshake::HandshakeError> ESHandshake::validatePeers(const TxtRecord& ourTXTRecord,
                                                                            const TxtRecord& peerTXTRecord) {
  const auto ourIdentity = ourTXTRecord.text(Constants::appIdentityKey);
  const auto peerIdentity = peerTXTRecord.text(Constants::appIdentityKey);
  // A missing identity on either side counts as a mismatch. The tests for presence come first,
  // which makes the dereferences valid.
  if (!ourIdentity || !peerIdentity || !identitiesCompatible(*ourIdentity, *peerIdentity)) {
    std::string message = fmt::format("App identities do not match. Our app identity: {}, Peer's app identitiy: {}",
                                      orNa(ourIdentity), orNa(peerIdentity));
    // Passed as an argument rather than as the format string, since braces in a peer's text would
    // otherwise be read as placeholders.
    log_error("{}", message);
    return std::unexpected(HandshakeError{HandshakeError::Kind::mismatchAppIdentity, std::move(message)});
  }
  const auto ourProtocol = ourTXTRecord.text(Constants::networkProtocolVersionKey);
  const auto peerProtocol = peerTXTRecord.text(Constants::networkProtocolVersionKey);
  // Versions must be equal; there is no range or fallback to an older one. A missing version fails
  // too.
  if (!ourProtocol || !peerProtocol || *ourProtocol != *peerProtocol) {
    std::string message = fmt::format(
        "App network protocol versions do not match. Our protocol version: {}, Peer's protocol version: {}",
        orNa(ourProtocol), orNa(peerProtocol));
    log_error("{}", message);
    return std::unexpected(HandshakeError{HandshakeError::Kind::mismatchNetworkProtocolVersion, std::move(message)});
  }
  // App versions are logged but not compared, so differing or absent ones do not prevent a match.
  // The peer's protocol text needs no escaping here, because it has just been found equal to ours.
  log_info("App identities and protocols match. Ours: {} v{} (protocol v{}), Peer: {} v{} (protocol v{})", *ourIdentity,
           orNil(ourTXTRecord.text(Constants::appVersionKey)), *ourProtocol, peerText(*peerIdentity),
           orNil(peerTXTRecord.text(Constants::appVersionKey)), *peerProtocol);
  return {};
}

}  // namespace framework::networking::p2p
