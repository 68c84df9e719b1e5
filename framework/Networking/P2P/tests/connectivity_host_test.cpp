/*
 * Checks how ConnectivityHost picks, makes, shares and gives up its host, and how the helper
 * functions treat a host's delegate and its pairing calls. Most tests run on the fixture: it takes
 * the scripted manager's function table, puts a counting wrapper in front of its creation call and
 * hands the result to a factory together with a chosen identity number. The wrappers are plain
 * functions, so they reach the running test through file-scope variables that the fixture's
 * constructor sets up. The last test leaves the script aside and lets two real managers pair
 * through an approved record.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "framework/Networking/Connectivity/API/qx_host_extensions.h"
#include "framework/Networking/Connectivity/tests/connectivity_fakes.h"
#include "framework/Networking/Connectivity/tests/qx_host_fakes.h"
#include "framework/Networking/P2P/es_shared_util.h"
#include "sorvik/app_info.h"

namespace {

using framework::networking::connectivity::ConnectivityHost;
using framework::networking::connectivity::QXHost;
using framework::networking::connectivity::QXHostDelegate;
using framework::networking::connectivity::QXHostExternalSocketDelegate;
using framework::networking::connectivity::QXServerManagerFunctions;
using framework::networking::connectivity::TovelHost;
namespace ext = framework::networking::connectivity;

// The scripted manager of the running test, for the plain function pointers below.
qx_host_fakes::ScriptedManager* hostScript = nullptr;
// The script's own creation call, saved by the fixture before it puts countingNew in its place;
// countingNew forwards to it.
SorvikResult (*scriptedNew)(sorvik_server_manager_t**, sorvik_appinfo_t*) = nullptr;
// Atomic because the concurrent test may reach countingNew from several threads. The fixture's
// constructor sets it back to zero for each test.
std::atomic<int> managersMade{0};

// Counts the attempt before forwarding, so a creation that fails is counted too.
SorvikResult countingNew(sorvik_server_manager_t** out, sorvik_appinfo_t* info) {
  ++managersMade;
  return scriptedNew(out, info);
}
// Creation call handed over separately for the Tovel host. It leaves its own mark in the script's
// record, which is how a test tells the two creation paths apart, and then goes on through
// countingNew so that the total stays right.
SorvikResult scriptedNewForTovel(sorvik_server_manager_t** out, sorvik_appinfo_t* info) {
  hostScript->record("new for tovel");
  return countingNew(out, info);
}

// Gives each test a new engine, script and function table. Tests using it must not overlap in one
// process, because hostScript, scriptedNew and managersMade are shared by the whole file.
class ConnectivityHostTest : public ::testing::Test {
 protected:
  ConnectivityHostTest() {
    hostScript = &manager;
    managersMade = 0;
    functions = manager.functions();
    // The original pointer must be saved before the next line overwrites it; in the other order
    // countingNew would forward to itself without end.
    scriptedNew = functions.manager_new;
    functions.manager_new = &countingNew;
  }
  // The script dies with the fixture, so the file-scope pointer is cleared rather than left
  // pointing at a destroyed object.
  ~ConnectivityHostTest() override { hostScript = nullptr; }

  // Builds the factory's surroundings: a function that answers the given identity number, the
  // table with the counting wrapper, and the separate creation call for the Tovel host.
  ConnectivityHost::Environment environment(std::uint64_t identity) {
    return {[identity] { return identity; }, functions, &scriptedNewForTovel};
  }

  // The engine is declared before the manager because members are built in that order and the
  // manager's initializer takes the engine.
  connectivity_fakes::FakeEngine engine;
  qx_host_fakes::ScriptedManager manager{engine};
  QXServerManagerFunctions functions;
};

// Identity 9 must give the Tovel host; 1, 4 and 0 must give the plain one. A second call to the
// same factory has to return the same object.
TEST_F(ConnectivityHostTest, TheTabletCompanionGetsATovelHostAndEveryOtherIdentityAPlainOne) {
  struct Case {
    std::uint64_t identity;
    bool tovel;
  };
  for (const Case c : {Case{9, true}, Case{1, false}, Case{4, false}, Case{0, false}}) {
    // Empties the script's record, so the counts of 1 or 0 below belong to this identity alone.
    manager.clear();
    ConnectivityHost factory(environment(c.identity));
    const auto host = factory.host();
    ASSERT_NE(host, nullptr) << c.identity;
    EXPECT_EQ(host->className(), c.tovel ? "TovelHost" : "QXHost") << c.identity;
    EXPECT_EQ(dynamic_cast<TovelHost*>(host.get()) != nullptr, c.tovel);
    EXPECT_EQ(host->role(), 1);
    EXPECT_EQ(factory.host(), host);
    // The Tovel host releases the record it was handed and makes its manager from a fresh one.
    const auto calls = manager.calls();
    EXPECT_EQ(manager.count("new for tovel"), c.tovel ? 1u : 0u) << c.identity;
    EXPECT_EQ(manager.count("free appinfo"), c.tovel ? 1u : 0u) << c.identity;
  }
}

// Runs for both kinds of host. Two failed calls must log two lines, which shows that the second
// call tried again instead of returning a remembered failure; once the code is 0 the same factory
// succeeds and keeps its host.
TEST_F(ConnectivityHostTest, AFailedCreationIsNotKeptAndTheNextCallCreatesAgain) {
  for (std::uint64_t identity : {std::uint64_t{9}, std::uint64_t{1}}) {
    connectivity_fakes::LogCapture capture;
    ConnectivityHost factory(environment(identity));
    manager.newCode = 5001;
    EXPECT_EQ(factory.host(), nullptr);
    EXPECT_EQ(factory.host(), nullptr);
    EXPECT_EQ(capture.count("Failed to create server manager: 5001"), 2u);
    manager.newCode = 0;
    const auto host = factory.host();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(factory.host(), host);
  }
}

TEST_F(ConnectivityHostTest, AReleasedHostEndsWhenItsLastHolderGoesAndNoOtherIsMade) {
  ConnectivityHost factory(environment(1));
  auto first = factory.host();
  ASSERT_NE(first, nullptr);
  // A weak pointer watches the host without adding a holder, so it can tell when the last shared
  // pointer is gone.
  const std::weak_ptr<QXHost> watched = first;
  factory.release();
  EXPECT_FALSE(watched.expired()) << "a holder keeps it";
  first.reset();
  EXPECT_TRUE(watched.expired()) << "the factory no longer holds it";
  EXPECT_EQ(factory.host(), nullptr) << "asked for during the program's end, it would outlive the engine";
}

// Eight threads ask a new factory at about the same moment. They must all see the same host, and
// the creation call must have run exactly once.
TEST_F(ConnectivityHostTest, ConcurrentFirstCallsMakeOneHost) {
  ConnectivityHost factory(environment(1));
  std::vector<std::shared_ptr<QXHost>> seen(8);
  std::atomic<bool> go{false};
  {
    // The threads join when this inner scope closes, so the results are read after every write to
    // them. The vector of results has its full size beforehand, and each thread writes its own
    // element.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        seen[i] = factory.host();
      });
    }
    // Must come before the scope closes: the threads spin until this flag is set, and joining them
    // earlier would never finish.
    go = true;
  }
  ASSERT_NE(seen[0], nullptr);
  for (const auto& host : seen) EXPECT_EQ(host, seen[0]);
  EXPECT_EQ(managersMade.load(), 1);
}

// A host delegate without the external socket interface, for the lookups that must find nothing.
class PlainDelegate : public QXHostDelegate {};

// Adopts both interfaces. Its answers are fixed and play no part in the test, which compares the
// object's address.
class SocketDelegate : public QXHostDelegate, public QXHostExternalSocketDelegate {
 public:
  std::expected<void, framework::networking::p2p::ESHandshake::HandshakeError> validatePeer(
      const platform::network::TxtRecord&) override {
    return {};
  }
  framework::networking::p2p::ESHandshakeAppInfo handshakeAppInfo() override { return {}; }
  platform::network::TxtRecord ourTXTRecord() override { return {}; }
  std::optional<bool> peerIsVexaSecondary() override { return std::nullopt; }
  bool isVexaDisplayApp() override { return false; }
  bool p2pConnectivityEnabled() override { return true; }
  bool resolvedLinkIsWired() override { return false; }
};

// Three lookups warn: one with no delegate and two with the plain one, so the warning is repeated
// rather than given once. The lookup that succeeds adds none, and the last one brings the count to
// 4.
TEST_F(ConnectivityHostTest, TheExternalSocketDelegateIsTheHostDelegateOnlyWhenItAdoptsTheInterface) {
  const std::string warn =
      "No external socket delegate found for P2P support, ensure the AppDelegate is conforming to "
      "`QXHostExternalSocketDelegate`. For example, see `QXAppDelegate+QXHostExternalSocketDelegateBeingConformedTo`";
  // The factory is a temporary that ends with this statement; the shared pointer held here keeps
  // the host alive for the rest of the test.
  const auto host = ConnectivityHost(environment(1)).host();
  ASSERT_NE(host, nullptr);
  connectivity_fakes::LogCapture capture;
  EXPECT_EQ(ext::externalSocketDelegate(*host), nullptr);
  auto plain = std::make_shared<PlainDelegate>();
  host->setDelegate(plain);
  EXPECT_EQ(ext::externalSocketDelegate(*host), nullptr);
  EXPECT_EQ(ext::externalSocketDelegate(*host), nullptr);
  EXPECT_EQ(capture.count(warn), 3u);
  auto adopting = std::make_shared<SocketDelegate>();
  host->setDelegate(adopting);
  // The cast matters: with two base classes the interface part can lie at another address than the
  // object, so the pointers are compared as the same type.
  EXPECT_EQ(ext::externalSocketDelegate(*host).get(), static_cast<QXHostExternalSocketDelegate*>(adopting.get()));
  // Drops the test's own hold on the delegate. The next lookup finding nothing shows that the host
  // does not keep its delegate alive.
  adopting.reset();
  EXPECT_EQ(ext::externalSocketDelegate(*host), nullptr);
  EXPECT_EQ(capture.count(warn), 4u);
}

// The answers of the is-paired call of the next test.
std::int32_t pairedCode = 0;
bool pairedAnswer = false;
// The id last passed to the call. It is cleared before the disconnected case, so that staying
// empty proves the call was not made.
std::string pairedAsked;

TEST_F(ConnectivityHostTest, PairedAnswersTheEngineOrFalseWithItsErrorLine) {
  const auto host = ConnectivityHost(environment(1)).host();
  ASSERT_NE(host, nullptr);
  // Captures nothing, so it can convert to a plain function pointer; its answers and the id it was
  // asked about travel through the file-scope variables.
  auto isPaired = [](sorvik_server_manager_t*, const char* id, bool* out) {
    pairedAsked = id;
    *out = pairedAnswer;
    return SorvikResult{pairedCode, nullptr};
  };
  connectivity_fakes::LogCapture capture;
  pairedAnswer = true;
  EXPECT_TRUE(ext::peerIdIsPaired(*host, "peer-1", isPaired));
  EXPECT_EQ(pairedAsked, "peer-1");
  // The scripted answer is still true here, so the false below can come only from the error code.
  pairedCode = 7;
  EXPECT_FALSE(ext::peerIdIsPaired(*host, "peer-1", isPaired));
  EXPECT_EQ(capture.count("Failed to check for paired peerId. Error code: 7"), 1u);
  pairedCode = 0;
  // After this the host has no manager to ask, so the helper must answer false without making the
  // call and log a different line.
  host->disconnect();
  pairedAsked.clear();
  EXPECT_FALSE(ext::peerIdIsPaired(*host, "peer-1", isPaired));
  EXPECT_EQ(pairedAsked, "");
  EXPECT_EQ(capture.count("Expected server manager for peerIdIsPaired"), 1u);
}

// The first approval succeeds and the second gets code 9 from the script. Both must reach the
// manager with their JSON unchanged, and both must log the same line.
TEST_F(ConnectivityHostTest, ApprovingAPeerStoresItAndSaysSoWhateverTheOutcome) {
  const auto host = ConnectivityHost(environment(1)).host();
  ASSERT_NE(host, nullptr);
  connectivity_fakes::LogCapture capture;
  ext::approvePeer(*host, R"({"peer_id":"p"})");
  manager.peerCode = 9;
  ext::approvePeer(*host, R"({"peer_id":"q"})");
  EXPECT_EQ(manager.count(R"(approve peer {"peer_id":"p"})"), 1u);
  EXPECT_EQ(manager.count(R"(approve peer {"peer_id":"q"})"), 1u);
  EXPECT_EQ(capture.count("Stored p2p peer info as approved"), 2u);
}

// Real managers, each with its own identity's pairing store under a data folder of this test's.
sorvik_appinfo_t* drennorInfo(platform::foundation::QXError*) {
  sorvik_appinfo_t* info = nullptr;
  sorvik_appinfo_new(&info, "com.tessa-hq.TessaronDrennorMac", "2.1", "77");
  return info;
}
sorvik_appinfo_t* tovelInfo(platform::foundation::QXError*) {
  sorvik_appinfo_t* info = nullptr;
  sorvik_appinfo_new(&info, "com.tessaron.TessaronTovelMac", "1.0", "5");
  return info;
}

// Pairing is one-sided: host B approves A's record and then knows A's id, while A, asked about
// that same id, still answers false.
TEST(ConnectivityHostEngine, APeerIsPairedOnceItsRecordIsApprovedOnTheOtherManager) {
  // A server manager opens the display server; the test services provide one.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/with-test-services.sh)";
  // The process id in the name keeps runs at the same time out of each other's folders, and the
  // removal clears what an earlier process with the same id left behind.
  const auto root = std::filesystem::temp_directory_path() / ("p2p-paired-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  ::setenv("XDG_STATE_HOME", root.c_str(), 1);
  {
    // Only app_info is replaced in each table, so everything else runs on the table's defaults.
    // The inner scope ends both hosts before the folder is removed.
    QXServerManagerFunctions a;
    a.app_info = &drennorInfo;
    QXServerManagerFunctions b;
    b.app_info = &tovelInfo;
    const auto hostA = ConnectivityHost({[] { return std::uint64_t{1}; }, a}).host();
    const auto hostB = ConnectivityHost({[] { return std::uint64_t{9}; }, b}).host();
    ASSERT_NE(hostA, nullptr);
    ASSERT_NE(hostB, nullptr);
    const auto record = hostA->getOurPeerInfo();
    ASSERT_TRUE(record.has_value());
    const auto info = framework::networking::p2p::ESSharedUtil::Connectivity::PeerInfo::peerInfo(*record);
    ASSERT_TRUE(info.has_value()) << *record;
    // Asked before the approval as well, so that the true answer afterwards can come only from the
    // approval. The check takes the bare id, while the approval takes the whole record.
    EXPECT_FALSE(ext::peerIdIsPaired(*hostB, info->peer_id));
    ext::approvePeer(*hostB, *record);
    EXPECT_TRUE(ext::peerIdIsPaired(*hostB, info->peer_id));
    EXPECT_FALSE(ext::peerIdIsPaired(*hostA, info->peer_id));
  }
  // With an error code the removal reports a failure instead of throwing, so a leftover folder
  // cannot fail the test.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
