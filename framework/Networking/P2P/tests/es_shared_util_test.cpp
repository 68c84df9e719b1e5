/*
 * Checks that a peer record is decoded from JSON, refused with the right error line, encoded again
 * and read through the host. LogCapture objects are scoped to the step they check, so that lines
 * from one step do not count in another. A RecordingESHost supplies our own record and shows how
 * often it was asked for. The address test covers the text form of an object's address.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "framework/Networking/Connectivity/tests/connectivity_fakes.h"
#include "framework/Networking/P2P/es_shared_util.h"
#include "framework/Networking/P2P/tests/recording_es_host.h"

namespace {

using framework::networking::p2p::PeerInfo;
namespace peer_info = framework::networking::p2p::ESSharedUtil::Connectivity::PeerInfo;
using framework::foundation::QXLogLevel;

TEST(PeerRecord, DecodesTheThreeMembersAndRefusesEverythingElseWithItsErrorLine) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<PeerInfo> expected;
  };
  // 18446744073709551615 is the largest unsigned 64-bit number and must survive exactly; one more
  // must be refused, not wrapped or rounded. The extra hash member is ignored. The array has the
  // right values in the right order but is refused, since members are matched by name.
  const Case cases[] = {
      {"engine record with hash",
       R"({"peer_id":"4a1c","name":"Ana's Tablet","hash":"ab12","last_seen":1700000000})",
       PeerInfo{"4a1c", "Ana's Tablet", 1700000000}},
      {"largest last_seen", R"({"name":"n","last_seen":18446744073709551615,"peer_id":"p"})",
       PeerInfo{"p", "n", 18446744073709551615u}},
      {"missing last_seen", R"({"peer_id":"p","name":"n"})", std::nullopt},
      {"negative", R"({"peer_id":"p","name":"n","last_seen":-1})", std::nullopt},
      {"fraction", R"({"peer_id":"p","name":"n","last_seen":1.5})", std::nullopt},
      {"text", R"({"peer_id":"p","name":"n","last_seen":"12"})", std::nullopt},
      {"null member", R"({"peer_id":"p","name":"n","last_seen":null})", std::nullopt},
      {"above 64 bits", R"({"peer_id":"p","name":"n","last_seen":18446744073709551616})", std::nullopt},
      {"array form", R"(["p","n",1])", std::nullopt},
      {"trailing", R"({"peer_id":"p","name":"n","last_seen":1} x)", std::nullopt},
      {"null", "null", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    connectivity_fakes::LogCapture capture;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(peer_info::peerInfo(c.json), c.expected);
    const auto lines = capture.lines();
    // A record that decodes must log nothing, and a refused one exactly one line, so a caller's
    // log shows each refusal once.
    if (c.expected) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, QXLogLevel::Error);
      EXPECT_TRUE(lines[0].message.starts_with("Error decoding peer info json: ")) << lines[0].message;
    }
  }
}

TEST(PeerRecord, TextThatIsNotUtf8IsRefusedBeforeDecoding) {
  connectivity_fakes::LogCapture capture;
  // The byte 0xff does not occur in UTF-8. The hex escape ends at the backslash that follows it,
  // so the quote and brace remain separate characters.
  EXPECT_EQ(peer_info::peerInfo("{\"name\":\"\xff\"}"), std::nullopt);
  // A single line shows that the text did not go on to the decoder, which would add its own error.
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0].message, "Failed to create data with peer info string.");
}

TEST(PeerRecord, OurRecordAndNameComeFromTheHost) {
  p2p_fakes::RecordingESHost host;
  {
    connectivity_fakes::LogCapture capture;
    // A host without a record is a silent nothing here, whereas asking for the name below logs one
    // error line.
    EXPECT_EQ(peer_info::ourPeerInfoJSON(host), std::nullopt);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(peer_info::ourPeerName(host), std::nullopt);
    EXPECT_EQ(capture.count("Failed to obtain our `PeerInfo` json string to create `PeerInfo` struct."), 1u);
    EXPECT_EQ(capture.lines().size(), 1u);
  }
  host.ourPeerInfo = R"({"peer_id":"id","name":"Studio Mac","hash":"h","last_seen":3})";
  EXPECT_EQ(peer_info::ourPeerInfoJSON(host), host.ourPeerInfo);
  EXPECT_EQ(peer_info::ourPeerName(host), "Studio Mac");
  // Two calls in the block above and two after it give four: each function asks the host once per
  // call, and no earlier answer is reused.
  EXPECT_EQ(host.calls(), (std::vector<std::string>(4, "getOurPeerInfo")));
}

TEST(PeerRecord, EncodesTheThreeMembersAndReadsThemBack) {
  const PeerInfo info{"id", "Name \"quoted\"", 42};
  const std::string json = framework::networking::p2p::peerInfoJson(info);
  // The quotes inside the name are escaped, and there is no hash member because PeerInfo does not
  // hold one.
  EXPECT_EQ(json, R"({"peer_id":"id","name":"Name \"quoted\"","last_seen":42})");
  EXPECT_EQ(peer_info::peerInfo(json), info);
}

TEST(PeerRecord, AnAddressTextIsStablePerObjectAndDistinctBetweenObjects) {
  // Both objects are alive at the same time, so their addresses must differ.
  auto a = std::make_unique<int>(1), b = std::make_unique<int>(2);
  const std::string first = framework::networking::p2p::ESSharedUtil::addressDescription(a.get());
  EXPECT_EQ(first, framework::networking::p2p::ESSharedUtil::addressDescription(a.get()));
  EXPECT_NE(first, framework::networking::p2p::ESSharedUtil::addressDescription(b.get()));
  // Five characters is the shortest possible form: "<0x", one digit and ">".
  ASSERT_GE(first.size(), 5u);
  EXPECT_TRUE(first.starts_with("<0x")) << first;
  EXPECT_EQ(first.back(), '>');
  // The search starts after "<0x", so the first character that is not a lowercase hex digit must
  // be the closing bracket at the end.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 3), first.size() - 1) << first;
}

}  // namespace
