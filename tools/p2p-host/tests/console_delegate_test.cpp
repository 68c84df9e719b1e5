/*
 * Checks the delegate's answers against a global state held in memory. The tests of settings and
 * identities write a key and then ask the delegate, changing the same key several times to show
 * that no earlier answer is kept. The prompt test goes through the queue instead, and compares the
 * collected lines as well as the answers.
 */
#include "console_delegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorvik/state_store.h"

namespace {

using p2p_host::ConsoleDelegate;

// GoogleTest builds a new fixture for each test, so neither keys nor printed lines carry over.
class ConsoleDelegateTest : public ::testing::Test {
 protected:
  ConsoleDelegateTest() {
    EXPECT_EQ(sorvik_global_state_new_in_memory(&state).code, SorvikResultSuccess);
    delegate = std::make_shared<ConsoleDelegate>(state, [this](const std::string& line) { printed.push_back(line); });
  }
  ~ConsoleDelegateTest() override {
    // The delegate holds the bare state pointer, so it goes before the state is freed.
    delegate.reset();
    sorvik_runtime_free(state);
  }
  void setJSON(const char* keyPath, const std::string& json) {
    const SorvikResult result = sorvik_runtime_set_json(state, keyPath, json.c_str());
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(result.code, SorvikResultSuccess) << keyPath;
    sorvik_string_free(result.msg);
  }

  sorvik_runtime_handle* state = nullptr;
  std::vector<std::string> printed;
  std::shared_ptr<ConsoleDelegate> delegate;
};

TEST_F(ConsoleDelegateTest, WiredOnlyForUsbAndPeerToPeerUsbLinks) {
  // Covers 6 too, the unwired type between the two wired ones.
  for (int link = 0; link <= 7; ++link) {
    setJSON("connectivity.resolved_data_link_type", std::to_string(link));
    EXPECT_EQ(delegate->resolvedLinkIsWired(), link == 5 || link == 7) << link;
  }
}

TEST_F(ConsoleDelegateTest, PeerToPeerSettingIsReadAfreshFromItsKey) {
  for (const bool enabled : {true, false, true}) {
    ASSERT_EQ(sorvik_runtime_set_bool(state, "connectivity.p2p_connectivity_enabled", enabled).code, SorvikResultSuccess);
    EXPECT_EQ(delegate->p2pConnectivityEnabled(), enabled);
  }
}

TEST_F(ConsoleDelegateTest, IdentitiesGiveTheHandshakeAndThePeer) {
  setJSON("app_info.server_identity",
          R"({"app_identity":"TessaronDrennor","version":"2.1","build":"7","platform":"linux","network_protocol_version":1021})");
  const auto info = delegate->handshakeAppInfo();
  const auto txt = delegate->ourTXTRecord();
  // Our own record is checked against itself, so the two sides agree by construction.
  EXPECT_TRUE(delegate->validatePeer(txt).has_value());
  EXPECT_EQ(info, framework::networking::p2p::ESHandshakeAppInfo("TessaronDrennor", 1021, "2.1"));
  EXPECT_FALSE(delegate->isVexaDisplayApp());
  // A stored JSON null means no peer is known, which must differ from a peer that is not a
  // secondary (false).
  setJSON("app_info.client_identity", "null");
  EXPECT_EQ(delegate->peerIsVexaSecondary(), std::nullopt);
  setJSON("app_info.client_identity", R"({"app_identity":"VexaSecondary","version":"1.0","build":"1","platform":"macos","network_protocol_version":1021})");
  EXPECT_EQ(delegate->peerIsVexaSecondary(), std::optional<bool>(true));
  setJSON("app_info.server_identity", R"({"app_identity":"VexaDisplay","version":"1.0","build":"1","platform":"macos","network_protocol_version":1021})");
  EXPECT_TRUE(delegate->isVexaDisplayApp());
}

TEST_F(ConsoleDelegateTest, PromptsAreAnsweredOldestFirst) {
  std::vector<std::string> answers;
  delegate->showPairingApproval("tablet-a", 2, {}, [&](bool yes) { answers.push_back(std::string("a ") + (yes ? "y" : "n")); });
  delegate->showPairingApproval("tablet-b", 1, {}, [&](bool yes) { answers.push_back(std::string("b ") + (yes ? "y" : "n")); });
  EXPECT_EQ(delegate->openPrompts(), 2u);
  EXPECT_TRUE(delegate->answer(true));
  EXPECT_TRUE(delegate->answer(false));
  // The queue is empty by now, so nothing is printed and `printed` ends at four lines.
  EXPECT_FALSE(delegate->answer(true));
  EXPECT_EQ(answers, (std::vector<std::string>{"a y", "b n"}));
  EXPECT_EQ(printed, (std::vector<std::string>{"p2p pairing request from \"tablet-a\" (source 2) - approve? [y/n]",
                                               "p2p pairing request from \"tablet-b\" (source 1) - approve? [y/n]",
                                               "pairing: approved", "pairing: denied"}));
}

}  // namespace
