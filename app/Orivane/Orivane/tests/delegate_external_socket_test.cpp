// The delegate's answers to the peer-to-peer layer over a real in-memory state tree.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "app/Orivane/Orivane/delegate_external_socket.h"
#include "app/Orivane/Orivane/qx_app_delegate.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"

namespace app::orivane {
namespace {

using app::runtime_system::TRAppInfoIdentity;
using framework::networking::p2p::ESHandshake;
using framework::networking::p2p::ESHandshakeAppInfo;

// Runs the answers over the in-memory tree. The sources are functions, not values, so the answers
// can look the state up at each call.
class ExternalSocketTest : public app::runtime_system::tree_test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // A separate connectivity object over the same store as `root`; the peer-to-peer switch is set
    // through it, the resolved link through the root's own.
    connectivity = std::make_shared<GlobalState::Connectivity>(store());
    answers = std::make_unique<QXAppDelegateExternalSocket>(
        ExternalSocketSources{[this] { return root->appInfo(); }, [this] { return connectivity; }});
  }
  void TearDown() override {
    // Released in reverse order of making, and before the base takes the tree down, since the
    // sources reach into both.
    answers.reset();
    connectivity.reset();
    TreeTest::TearDown();
  }

  // Tests vary the app, the protocol and at times the version; build and platform are fixed
  // because no expectation here depends on them.
  static std::shared_ptr<TRAppInfoIdentity> identity(std::string app, std::uint16_t protocol, std::string version = "2.4") {
    auto made = std::make_shared<TRAppInfoIdentity>();
    made->appIdentity = std::move(app);
    made->version = std::move(version);
    made->build = "77";
    made->platform = "mac";
    made->networkProtocolVersion = protocol;
    return made;
  }
  // Ours on the server side (role 0).
  void setOurs(const std::shared_ptr<TRAppInfoIdentity>& ours) {
    root->appInfo()->setRole(0);
    root->appInfo()->setServerIdentity(ours);
  }

  std::shared_ptr<GlobalState::Connectivity> connectivity;
  std::unique_ptr<QXAppDelegateExternalSocket> answers;
};

// The same identity appears in two forms: the handshake keeps the protocol as the number 14, while
// the record carries it as the text "14".
TEST_F(ExternalSocketTest, HandshakeIdentityAndRecordComeFromOurIdentity) {
  setOurs(identity("TessaronDrennor", 14, "3.1.0"));
  EXPECT_EQ(answers->handshakeAppInfo(), ESHandshakeAppInfo("TessaronDrennor", 14, "3.1.0"));
  const auto record = answers->ourTXTRecord();
  EXPECT_EQ(record.text(ESHandshake::Constants::appIdentityKey), "TessaronDrennor");
  EXPECT_EQ(record.text(ESHandshake::Constants::networkProtocolVersionKey), "14");
  EXPECT_EQ(record.text(ESHandshake::Constants::appVersionKey), "3.1.0");
  EXPECT_FALSE(answers->isVexaDisplayApp());

  // A change of our identity shows at the next call: nothing is kept.
  setOurs(identity("VexaDisplay", 15));
  EXPECT_EQ(answers->handshakeAppInfo().networkProtocolVersion, 15);
  EXPECT_TRUE(answers->isVexaDisplayApp());
  // The name has to match in full; one that merely begins with "VexaDisplay" does not count.
  setOurs(identity("VexaDisplayBeta", 15));
  EXPECT_FALSE(answers->isVexaDisplayApp());
}

TEST_F(ExternalSocketTest, ValidatePeerPassesTheHandshakeVerdictOn) {
  struct Case {
    const char* ours;
    const char* peer;
    std::uint16_t peerProtocol;
    std::optional<ESHandshake::HandshakeError::Kind> error;
  };
  using Kind = ESHandshake::HandshakeError::Kind;
  // Our side is always on protocol 14, so the last row differs from the first only in the peer's
  // 13, which isolates the protocol check from the identity check.
  const Case cases[] = {
      {"TessaronDrennor", "TessaronDrennor", 14, std::nullopt},
      {"TessaronDrennor", "Plennet", 14, Kind::mismatchAppIdentity},
      {"VexaDisplay", "VexaSecondary", 14, std::nullopt},  // the one allowed pair
      {"TessaronDrennor", "TessaronDrennor", 13, Kind::mismatchNetworkProtocolVersion},
  };
  for (const auto& c : cases) {
    setOurs(identity(c.ours, 14));
    const auto peer = framework::networking::p2p::initWithHandshakeAppInfo(ESHandshakeAppInfo(c.peer, c.peerProtocol, "1.0"));
    const auto verdict = answers->validatePeer(peer);
    // Comparing with the handshake's own verdict shows the delegate adds no rule; the table then
    // fixes what that verdict is.
    EXPECT_EQ(verdict, ESHandshake::validatePeers(answers->ourTXTRecord(), peer)) << c.ours << "/" << c.peer;
    if (c.error) {
      // Must stop the test here: a verdict without an error has none to read on the next line.
      ASSERT_FALSE(verdict.has_value()) << c.peer;
      EXPECT_EQ(verdict.error().kind, *c.error);
    } else {
      EXPECT_TRUE(verdict.has_value()) << c.peer;
    }
  }
}

// No peer yet and a peer of another kind are different answers: none for the first, false for the
// second. A caller must not treat them alike.
TEST_F(ExternalSocketTest, PeerIsVexaSecondaryIsNoneWithoutAPeerIdentity) {
  setOurs(identity("VexaDisplay", 14));
  EXPECT_EQ(answers->peerIsVexaSecondary(), std::nullopt);
  root->appInfo()->setClientIdentity(identity("VexaSecondary", 14));
  EXPECT_EQ(answers->peerIsVexaSecondary(), std::optional<bool>(true));
  root->appInfo()->setClientIdentity(identity("TessaronDrennor", 14));
  EXPECT_EQ(answers->peerIsVexaSecondary(), std::optional<bool>(false));
}

// Of the link types 0 to 7, only 5 and 7 count as wired.
TEST_F(ExternalSocketTest, ResolvedLinkIsWiredOnlyForUSBLinks) {
  for (std::uint64_t link = 0; link <= 7; ++link) {
    root->connectivity()->setResolvedDataLinkType(link);
    // Checks that the value reached the store as a plain number, so a wrong answer below can only
    // come from reading it.
    ASSERT_EQ(storedJSON("connectivity.resolved_data_link_type"), std::to_string(link));
    EXPECT_EQ(answers->resolvedLinkIsWired(), link == 5 || link == 7) << link;
  }
  // Values that do not read as a link type.
  EXPECT_FALSE(isWiredResolvedDataLink(sorvik_utils::json::Value("USB")));
  EXPECT_FALSE(isWiredResolvedDataLink(sorvik_utils::json::Value(13)));
  // A floating-point 5.0 is refused although the integer 5 is wired: the kind of JSON number
  // matters as well as its value.
  EXPECT_FALSE(isWiredResolvedDataLink(sorvik_utils::json::Value(5.0)));
  EXPECT_FALSE(isWiredResolvedDataLink(sorvik_utils::json::Value()));
}

TEST_F(ExternalSocketTest, PeerToPeerSwitchIsReadOnEveryCall) {
  connectivity->setP2pConnectivityEnabled(true);
  EXPECT_TRUE(answers->p2pConnectivityEnabled());
  connectivity->setP2pConnectivityEnabled(false);
  EXPECT_FALSE(answers->p2pConnectivityEnabled());
}

// The peer-to-peer layer asks from its own queues while the tree changes (run under TSan too).
TEST_F(ExternalSocketTest, AnswersRaceStateWrites) {
  // Our identity is set once and left alone, so an asker that reads any other name has seen a torn
  // or mistaken state.
  setOurs(identity("TessaronDrennor", 14));
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> askers;
  for (int i = 0; i < 2; ++i) {
    askers.emplace_back([&] {
      // Askers end after 300 rounds or when the writer is done, whichever comes first, so the test
      // always finishes.
      for (int n = 0; n < 300 && !stop.load(); ++n) {
        (void)answers->p2pConnectivityEnabled();
        (void)answers->resolvedLinkIsWired();
        (void)answers->peerIsVexaSecondary();
        // Counted in an atomic and checked once on the main thread after the joins. The other
        // answers change as the writer runs, so they are called but not compared.
        if (answers->handshakeAppInfo().appIdentity != "TessaronDrennor") wrong.fetch_add(1);
      }
    });
  }
  for (int n = 0; n < 200; ++n) {
    connectivity->setP2pConnectivityEnabled(n % 2 == 0);
    // Cycles through the link types 0 to 7, so readers meet wired and unwired values alike.
    root->connectivity()->setResolvedDataLinkType(static_cast<std::uint64_t>(n % 8));
    root->appInfo()->setClientIdentity(identity(n % 2 ? "VexaSecondary" : "TessaronDrennor", 14));
  }
  stop = true;
  for (auto& asker : askers) asker.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The host finds the answers by asking its delegate for them.
TEST(ExternalSocketConformance, TheApplicationDelegateCarriesTheAnswers) {
  // Held as the plain host delegate, the way the host has it; the cast must then find the second
  // interface on the same object. An empty environment is enough, as nothing is launched.
  std::shared_ptr<framework::networking::connectivity::QXHostDelegate> delegate = QXAppDelegate::create({});
  EXPECT_NE(std::dynamic_pointer_cast<framework::networking::connectivity::QXHostExternalSocketDelegate>(delegate), nullptr);
}

}  // namespace
}  // namespace app::orivane
