/*
 * Covers the TXT record two peers exchange and the check that decides whether they fit together.
 * Records are made either from app information or entry by entry, so that keys can be missing,
 * without a value or not text. The check compares identities first and protocol versions second;
 * the app version is shown in the log but decides nothing. Each outcome writes one log line, and
 * on failure that line equals the returned error's message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/Networking/Connectivity/tests/connectivity_fakes.h"
#include "framework/Networking/P2P/es_handshake.h"

namespace {

using framework::networking::p2p::appIdFromRawValue;
using framework::networking::p2p::AppId;
using framework::networking::p2p::ESHandshake;
using framework::networking::p2p::ESHandshakeAppInfo;
using framework::networking::p2p::initWithHandshakeAppInfo;
using platform::network::TxtRecord;
using Kind = ESHandshake::HandshakeError::Kind;

// 0 and 65535 are the ends of the 16-bit range. The version is plain decimal text without padding,
// which matters because peers compare it as text.
TEST(TxtHandshake, OurRecordHoldsExactlyTheThreeKeysWithTheVersionInDecimal) {
  for (std::uint16_t version : {std::uint16_t{0}, std::uint16_t{1021}, std::uint16_t{65535}}) {
    const auto record = initWithHandshakeAppInfo(ESHandshakeAppInfo("TessaronDrennor", version, "2.1 (77)"));
    EXPECT_EQ(record.size(), 3u);
    EXPECT_EQ(record.text("app_identity"), "TessaronDrennor");
    EXPECT_EQ(record.text("network_protocol_version"), std::to_string(version));
    EXPECT_EQ(record.text("app_version"), "2.1 (77)");
  }
}

// A key without a value, an empty value, bytes that are not UTF-8 and a missing key all read as no
// text, so a caller cannot tell them apart. Identity names must match in letter case.
TEST(TxtHandshake, AValueIsTextOnlyFromATextEntry) {
  TxtRecord record;
  record.setText("text", "v");
  record.setEntry("valueless", std::nullopt);
  record.setEntry("empty", TxtRecord::Bytes{});
  record.setEntry("binary", TxtRecord::Bytes{0xFF, 0xFE, 0x00});
  EXPECT_EQ(record.text("text"), "v");
  for (const char* absent : {"valueless", "empty", "binary", "missing"}) EXPECT_EQ(record.text(absent), std::nullopt) << absent;
  EXPECT_EQ(appIdFromRawValue("VexaSecondary"), AppId::VexaSecondary);
  EXPECT_EQ(appIdFromRawValue("vexadisplay"), std::nullopt);
}

// One peer's record as a table row describes it. The two outer optionals say whether the key is
// there at all, and an entry that is itself empty stands for a key without a value. The app
// version defaults to "1.0", so rows give it only where it matters.
struct Side {
  std::optional<TxtRecord::Entry> identity;  // none: the key is missing
  std::optional<TxtRecord::Entry> protocol;
  std::optional<std::string> version = std::string("1.0");
};

// Turns text into the raw bytes a record entry holds.
TxtRecord::Entry text(const std::string& value) { return TxtRecord::Bytes(value.begin(), value.end()); }

// Writes the keys the row provides and leaves the others out, so a missing key is truly absent and
// not merely empty.
TxtRecord handshakeRecord(const Side& side) {
  TxtRecord record;
  if (side.identity) record.setEntry("app_identity", *side.identity);
  if (side.protocol) record.setEntry("network_protocol_version", *side.protocol);
  if (side.version) record.setText("app_version", *side.version);
  return record;
}

// The display and secondary identities accept each other in both directions; otherwise the rows
// need equal identities. Versions are compared as text, so "01021" does not match "1021". The row
// where both differ expects the identity error, which fixes the order of the checks.
TEST(TxtHandshake, PeersAreCheckedByIdentityThenByProtocolVersionAsText) {
  const std::string identityFail = "App identities do not match. Our app identity: ";
  const std::string protocolFail = "App network protocol versions do not match. Our protocol version: ";
  struct Case {
    const char* name;
    Side ours;
    Side peer;
    std::optional<Kind> kind;
    std::string message;
  };
  // 0x80 cannot begin a UTF-8 character, so this entry has a value but no text, and the messages
  // show it as "n/a" just like a missing key.
  const auto binary = TxtRecord::Entry(TxtRecord::Bytes{0x80, 0x81});
  const Case cases[] = {
      {"display with secondary", {text("VexaDisplay"), text("1021")}, {text("VexaSecondary"), text("1021")}, {}, ""},
      {"secondary with display", {text("VexaSecondary"), text("1021")}, {text("VexaDisplay"), text("1021")}, {}, ""},
      {"secondary with secondary", {text("VexaSecondary"), text("7")}, {text("VexaSecondary"), text("7")}, {}, ""},
      {"app versions differ", {text("TessaronDrennor"), text("7"), "1.0"}, {text("TessaronDrennor"), text("7"), "9.9"}, {}, ""},
      {"display with another identity", {text("VexaDisplay"), text("1021")}, {text("TessaronDrennor"), text("1021")},
       Kind::mismatchAppIdentity, identityFail + "VexaDisplay, Peer's app identitiy: TessaronDrennor"},
      {"letter case counts", {text("VexaDisplay"), text("1021")}, {text("vexaDisplay"), text("1021")},
       Kind::mismatchAppIdentity, identityFail + "VexaDisplay, Peer's app identitiy: vexaDisplay"},
      {"peer without identity", {text("VexaDisplay"), text("1021")}, {std::nullopt, text("1021")},
       Kind::mismatchAppIdentity, identityFail + "VexaDisplay, Peer's app identitiy: n/a"},
      {"peer identity without value", {text("VexaDisplay"), text("1021")}, {TxtRecord::Entry(), text("1021")},
       Kind::mismatchAppIdentity, identityFail + "VexaDisplay, Peer's app identitiy: n/a"},
      {"peer identity binary", {text("VexaDisplay"), text("1021")}, {binary, text("1021")},
       Kind::mismatchAppIdentity, identityFail + "VexaDisplay, Peer's app identitiy: n/a"},
      {"we lack an identity", {std::nullopt, text("1021")}, {text("VexaDisplay"), text("1021")},
       Kind::mismatchAppIdentity, identityFail + "n/a, Peer's app identitiy: VexaDisplay"},
      {"peer without protocol", {text("TessaronDrennor"), text("1021")}, {text("TessaronDrennor"), std::nullopt},
       Kind::mismatchNetworkProtocolVersion, protocolFail + "1021, Peer's protocol version: n/a"},
      {"leading zero", {text("TessaronDrennor"), text("1021")}, {text("TessaronDrennor"), text("01021")},
       Kind::mismatchNetworkProtocolVersion, protocolFail + "1021, Peer's protocol version: 01021"},
      {"peer protocol binary", {text("TessaronDrennor"), text("1021")}, {text("TessaronDrennor"), binary},
       Kind::mismatchNetworkProtocolVersion, protocolFail + "1021, Peer's protocol version: n/a"},
      {"identity failure first", {text("TessaronDrennor"), text("1")}, {text("Linkscope"), text("2")},
       Kind::mismatchAppIdentity, identityFail + "TessaronDrennor, Peer's app identitiy: Linkscope"},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so that the count of exactly one line belongs to this check
    // alone.
    connectivity_fakes::LogCapture capture;
    // Our record comes first and the peer's second; swapping them would swap the two names in the
    // message.
    const auto result = ESHandshake::validatePeers(handshakeRecord(c.ours), handshakeRecord(c.peer));
    SCOPED_TRACE(c.name);
    // Stops the test on a wrong outcome, because error() below may be read only when the result
    // holds an error.
    ASSERT_EQ(result.has_value(), !c.kind.has_value());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    if (c.kind) {
      EXPECT_EQ(result.error().kind, *c.kind);
      EXPECT_EQ(result.error().message, c.message);
      EXPECT_EQ(lines[0].level, framework::foundation::QXLogLevel::Error);
      EXPECT_EQ(lines[0].message, c.message);
    } else {
      EXPECT_EQ(lines[0].level, framework::foundation::QXLogLevel::Info);
      EXPECT_TRUE(lines[0].message.starts_with("App identities and protocols match. Ours: ")) << lines[0].message;
    }
  }
}

// A missing app version does not prevent a match. It is printed as "nil" behind the usual "v",
// giving "vnil", whereas a missing identity or protocol appears as "n/a" in the failure messages.
TEST(TxtHandshake, TheMatchLineShowsBothSidesAndAnAbsentVersionAsNil) {
  connectivity_fakes::LogCapture capture;
  const Side ours{text("VexaDisplay"), text("1021"), "3.0"};
  const Side peer{text("VexaSecondary"), text("1021"), std::nullopt};
  ASSERT_TRUE(ESHandshake::validatePeers(handshakeRecord(ours), handshakeRecord(peer)).has_value());
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].message,
            "App identities and protocols match. Ours: VexaDisplay v3.0 (protocol v1021), Peer: VexaSecondary vnil "
            "(protocol v1021)");
}

}  // namespace
