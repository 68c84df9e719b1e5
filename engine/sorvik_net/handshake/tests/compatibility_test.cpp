// Which peers may go on: exactly our protocol version, then a matching application identity.
#include <gtest/gtest.h>

#include "sorvik_net/handshake/protocol.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::handshake::protocol {
namespace {

// Each test asks one local packet for a verdict on a packet built to stand for the peer. The
// version test varies the peer's number and gives it a different identifier as well, so it also
// shows which check answers first. The identity tests leave both versions at the default 1021,
// which makes the identifiers decide. Captured log lines are compared too, because the wording
// sent to the log is part of what is pinned here.
PeerInfoPacket packet(std::string identifier, std::uint16_t version = 1021, std::string hostname = "tab") {
  PeerInfoPacket p;
  p.protocol_version = version;
  p.app_info = HandshakeAppInfo::new_(identifier, "1", "1");
  p.hostname = std::move(hostname);
  p.os_info = OsInfo{"iOS", "17.0.0 (x)"};
  p.peer_id = PeerId::new_random();
  return p;
}

using K = PeerCompatibility::Kind;
using P = ProtocolIncompatible::Kind;

TEST(PeerCompatibility, VersionMustBeExactlyOursAndIsCheckedFirst) {
  const auto ours = packet("com.tessa-hq.TessaronDrennor");
  struct Case {
    std::uint16_t version;
    P kind;
  };
  // 1020 and 1022 sit directly beside our 1021, while 0 and 65535 are the ends of the 16-bit
  // range, so a comparison by wrapped 16-bit subtraction would misjudge at least one of them.
  for (auto c : {Case{1020, P::PeerIsOlder}, Case{1022, P::PeerIsNewer}, Case{0, P::PeerIsOlder}, Case{65535, P::PeerIsNewer}}) {
    sorvik_utils::log::ScopedCapture capture;
    const auto verdict = ours.is_compatible(packet("com.tessaron.VexaDiagnostics", c.version, ""));
    EXPECT_EQ(verdict.kind, K::IncompatibleProtocol) << c.version;
    EXPECT_EQ(verdict.protocol, (ProtocolIncompatible{c.kind, c.version}));
    // The peer's hostname was passed empty, hence nothing between the backticks.
    EXPECT_EQ(capture.count(fmt::format("Protocol versions don't match for peer ``: Us: 1021 Peer: {}", c.version)), 1u);
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("App identities"), std::string::npos);
  }
  EXPECT_EQ((ProtocolIncompatible{P::PeerIsOlder, 1020}).debug(), "PeerIsOlder(1020)");
}

TEST(PeerCompatibility, IdentitiesMatchThemselvesAndTheirPairs) {
  struct Case {
    const char* ours;
    const char* theirs;
    K expected;
  };
  // The Drennor and KestrelSketch pair is listed in both directions, since each side judges the
  // other by itself and both must agree.
  const Case cases[] = {
      {"com.tessa-hq.TessaronDrennor", "com.tessa-hq.TessaronDrennor.beta", K::Compatible},
      {"com.tessa-hq.TessaronDrennor", "com.tessaron.TessaronDrennor.dev", K::Compatible},
      {"com.tessa-hq.TessaronDrennor", "com.tessaron.KestrelSketch", K::Compatible},
      {"com.tessaron.KestrelSketch", "com.tessa-hq.TessaronDrennor", K::Compatible},
      {"com.tessa-hq.TessaronDrennor", "com.tessa-hq.Tessaron", K::IncompatibleApplication},
      {"com.tessa-hq.Tessaron", "com.tessaron.TessaronTovel", K::IncompatibleApplication},
      {"not a bundle id", "org.other.Thing", K::Compatible},  // both UnknownTool
      {"com.tessaron.NoSuchProduct", "com.tessaron.AnotherUnknown", K::Compatible},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(packet(c.ours).is_compatible(packet(c.theirs)).kind, c.expected) << c.ours << " vs " << c.theirs;
  }
  // The name is taken from the identity table's first accepted entry, so the list for that
  // identity must not be empty.
  const auto vexa = [](tessa_identity::AppIdentity id) {
    return "com.tessaron." + std::string(tessa_identity::accepted_bundle_names(id).front());
  };
  using tessa_identity::AppIdentity;
  EXPECT_EQ(packet(vexa(AppIdentity::VexaDisplay)).is_compatible(packet(vexa(AppIdentity::VexaSecondary))).kind, K::Compatible);
  EXPECT_EQ(packet(vexa(AppIdentity::VexaSecondary)).is_compatible(packet(vexa(AppIdentity::VexaDisplay))).kind, K::Compatible);
  EXPECT_EQ(packet(vexa(AppIdentity::VexaDisplay)).is_compatible(packet("com.tessa-hq.VexaDiagnostics")).kind,
            K::IncompatibleApplication);
  // The capture opens after the comparisons above, so the single expected line can come only from
  // the next one.
  sorvik_utils::log::ScopedCapture capture;
  EXPECT_EQ(packet("com.tessa-hq.TessaronDrennor").is_compatible(packet("com.tessa-hq.Tessaron")).kind, K::IncompatibleApplication);
  EXPECT_EQ(capture.count("App identities don't match: Us: TessaronDrennor Peer: Tessaron"), 1u);
}

}  // namespace
}  // namespace sorvik_net::handshake::protocol
