// The server runner as a user runs it: a real process on the fixed ports, in fresh XDG folders,
// with its terminal replaced by pipes; tablet-sim plays the tablet.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "sorvik_net/qr_payload/qr_payload.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::Child;
using e2e::lines_reach;
using e2e::read_text;

// Drives the real runner and tablet-sim as separate processes and judges them by the lines they
// print, their exit statuses and the files they leave. Most tests take the same path: wait for the
// pairing code, start a tablet, wait for its PairRequest, type "y", wait for ServicesStarted, then
// let expect_full_visit follow the tablet to its end. Runner lines are counted from its start, so
// the second visit waits for two of a kind. The saved store is read only after SIGINT has ended
// the runner.
class ServerRunnerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY unset)";
    runner_ = SERVER_RUNNER_PATH;
    tablet_sim_ = TABLET_SIM_PATH;
    // The pid keeps test processes running side by side apart. Tests within one process get the
    // same path, so each relies on TearDown having removed it.
    root_ = fs::temp_directory_path() / ("sorvik-e2e-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    env_ = {"XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_STATE_HOME=" + (root_ / "state").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string()};
  }
  void TearDown() override {
    // With an error code, a failed clean-up does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path store() const { return root_ / "data" / "tessa-hq" / "TessaronDrennor" / "TessaronDrennor.Server.state_sync.json"; }
  // The tablet's own folders: its identity must not share the server's.
  std::vector<std::string> tablet_env() const {
    // The same folders on every call, so a tablet started twice in one test comes back with the
    // identity it saved.
    return {"XDG_DATA_HOME=" + (root_ / "tablet" / "data").string(), "XDG_STATE_HOME=" + (root_ / "tablet" / "state").string(),
            "XDG_CONFIG_HOME=" + (root_ / "tablet" / "config").string()};
  }
  // SIGINT, exit 0, then the store as saved.
  std::string stop_and_read_store(Child& runner) {
    runner.signal(SIGINT);
    // The read must come after the exit, since the store is saved while the runner stops.
    EXPECT_EQ(runner.wait_exit(30s), 0);
    return read_text(store());
  }

  std::string runner_, tablet_sim_;
  fs::path root_;
  std::vector<std::string> env_;
};

TEST_F(ServerRunnerEndToEnd, ApprovedTabletConnectsAndAfterItLeavesTheNextOneDoesToo) {
  Child runner(runner_, {}, env_);
  auto qr = runner.wait_line("QrCodeGenerated: ", 20s);
  ASSERT_TRUE(qr.has_value());
  EXPECT_NE(qr->find("TessaronDrennor/"), std::string::npos) << *qr;

  // tablet-sim's identity is new on every run, so each run is an unknown tablet to approve.
  for (std::size_t run = 1; run <= 2; ++run) {
    Child tablet(tablet_sim_, {"connect", "127.0.0.1"}, env_);
    // `run` doubles as the expected total: the second tablet needs a second PairRequest line, so
    // it cannot pass on the first one's.
    ASSERT_TRUE(lines_reach(runner, "PairRequest: ", run, 20s)) << "run " << run;
    runner.write_line("y");
    ASSERT_TRUE(lines_reach(runner, "ClientConnected", run, 20s)) << "run " << run;
    ASSERT_TRUE(lines_reach(runner, "ServicesStarted: ", run, 5s)) << "run " << run;
    EXPECT_EQ(tablet.wait_exit(30s), 0);
    // The process may be gone before the reader thread has listed its last lines, so a short wait
    // is still needed after the exit.
    EXPECT_TRUE(tablet.wait_line("sealed: ", 1s).has_value());
    // The next tablet starts only after the runner has noticed that this one left.
    ASSERT_TRUE(lines_reach(runner, "ClientDisconnected", run, 30s)) << "run " << run;
  }

  runner.signal(SIGINT);
  EXPECT_EQ(runner.wait_exit(30s), 0);
  EXPECT_TRUE(runner.wait_line("server-runner: stopped, stores saved", 1s).has_value());
  auto backup = store();
  // Only the last extension changes: "TessaronDrennor.Server.state_sync.json" becomes
  // "TessaronDrennor.Server.state_sync.bak".
  backup.replace_extension("bak");
  const auto main = read_text(store());
  // Checked before the comparison because two missing files would both read as empty and so be
  // equal.
  EXPECT_FALSE(main.empty());
  EXPECT_EQ(read_text(backup), main);
}

// The tablet publishes this value of one of its keys; the server's store must keep it.
constexpr const char* kPublished = "drawing.stroke_preview_color=\"12AB34\"";
// The pair of kPublished as the saved JSON spells it, with the name quoted and no space after the
// colon. The two constants must change together.
constexpr const char* kStoredPublished = "\"drawing.stroke_preview_color\":\"12AB34\"";

// One `tablet-sim run`: it must get in, see the server's key, have its input acknowledged and leave.
void expect_full_visit(Child& tablet, Child& runner, std::size_t visit) {
  // Comes first, so the short waits below look at output that is already complete or nearly so.
  EXPECT_EQ(tablet.wait_exit(60s), 0) << "visit " << visit;
  // An absent line becomes an empty string, which fails the comparison with a readable message
  // instead of dereferencing an empty optional.
  EXPECT_EQ(tablet.wait_line("server identity: ", 1s).value_or(""), "server identity: TessaronDrennor 5.3.0");
  EXPECT_EQ(tablet.wait_line("input acknowledged: ", 1s).value_or(""), "input acknowledged: 8");
  EXPECT_TRUE(tablet.wait_line("disconnected", 1s).has_value());
  // The runner counts the eight records it was handed, once per client.
  EXPECT_TRUE(lines_reach(runner, "input records: 8", visit, 10s)) << "visit " << visit;
  // A fatal failure here returns from this helper only; the calling test goes on.
  ASSERT_TRUE(lines_reach(runner, "ClientDisconnected", visit, 30s)) << "visit " << visit;
}

TEST_F(ServerRunnerEndToEnd, TabletRunSyncsBothWaysSendsInputAndIsLetInAgainWithoutAsking) {
  Child runner(runner_, {}, env_);
  ASSERT_TRUE(runner.wait_line("QrCodeGenerated: ", 20s).has_value());

  {
    Child tablet(tablet_sim_, {"run", "127.0.0.1", "--set", kPublished}, tablet_env());
    ASSERT_TRUE(lines_reach(runner, "PairRequest: ", 1, 20s));
    runner.write_line("y");
    ASSERT_TRUE(lines_reach(runner, "ClientConnected", 1, 20s));
    ASSERT_TRUE(lines_reach(runner, "ServicesStarted: ", 1, 5s));
    // Ends the first visit before the block destroys `tablet`, whose destructor would otherwise
    // kill it in mid-session.
    expect_full_visit(tablet, runner, 1);
  }
  {
    // The same identity again: the server knows it now.
    Child tablet(tablet_sim_, {"run", "127.0.0.1", "--set", kPublished}, tablet_env());
    // No "y" is written this time, so a second ServicesStarted can come only if the runner lets
    // the tablet in by itself.
    ASSERT_TRUE(lines_reach(runner, "ServicesStarted: ", 2, 30s));
    expect_full_visit(tablet, runner, 2);
    // The one request is from the first visit. The session is over by now, so counting without a
    // wait is enough.
    EXPECT_EQ(runner.count_lines("PairRequest: ", 0ms), 1u) << "a known tablet was asked about again";
  }

  const auto saved = stop_and_read_store(runner);
  EXPECT_NE(saved.find(kStoredPublished), std::string::npos) << "the tablet's key is not in the store";
}

// A tablet that writes keys the desktop publishes: the runner keeps its own values (in memory and
// in the saved store) and says so in one line, and still takes the tablet's own keys.
TEST_F(ServerRunnerEndToEnd, TabletWritesOnlyTheKeysItPublishes) {
  // The runner's stderr goes to this file, because Child collects only stdout. It lies under root_
  // and is removed with it.
  const auto log = (root_ / "runner.log").string();
  Child runner(runner_, {}, env_, log);
  ASSERT_TRUE(runner.wait_line("QrCodeGenerated: ", 20s).has_value());
  Child tablet(tablet_sim_,
               {"run", "127.0.0.1", "--set", kPublished, "--later", "connectivity.wifi_enabled=false", "--later",
                "workspace.platform=2", "--later", "input.pan_enabled=false"},
               tablet_env());
  ASSERT_TRUE(lines_reach(runner, "PairRequest: ", 1, 20s));
  runner.write_line("y");
  ASSERT_TRUE(lines_reach(runner, "ServicesStarted: ", 1, 20s));
  expect_full_visit(tablet, runner, 1);
  // Shows that the tablet did make the change. Without this, the value's absence from the store
  // below could just mean it was never written.
  EXPECT_TRUE(tablet.wait_line("changed: connectivity.wifi_enabled = false", 1s).has_value());

  const auto saved = stop_and_read_store(runner);
  EXPECT_NE(saved.find(kStoredPublished), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"input.pan_enabled\":false"), std::string::npos) << "the tablet's later key is not in the store";
  // This search must find nothing, unlike the two above it.
  EXPECT_EQ(saved.find("\"connectivity.wifi_enabled\":false"), std::string::npos) << "the desktop's key was overwritten";
  const auto logged = read_text(log);
  EXPECT_NE(logged.find("state-sync (StateSync): refused key connectivity.wifi_enabled: the peer does not publish it"),
            std::string::npos)
      << logged;
}

TEST_F(ServerRunnerEndToEnd, TabletRunFindsTheRunnerByDnsSd) {
  // Only the loopback daemon of scripts/with-test-services.sh keeps the runner's announcement off real networks.
  const char* avahi = std::getenv("SORVIK_TEST_AVAHI");
  // The null check comes first because a std::string cannot be made from a null pointer. Any value
  // other than "loopback" skips the test too.
  if (!avahi || std::string(avahi) != "loopback") GTEST_SKIP() << "needs the loopback avahi-daemon (SORVIK_TEST_AVAHI=loopback)";
  Child runner(runner_, {}, env_);
  ASSERT_TRUE(runner.wait_line("QrCodeGenerated: ", 20s).has_value());

  // No address is given, so the tablet has to discover the runner. The 40 s below cover that
  // search as well as the request.
  Child tablet(tablet_sim_, {"run", "--browse"}, tablet_env());
  ASSERT_TRUE(lines_reach(runner, "PairRequest: ", 1, 40s));
  runner.write_line("y");
  ASSERT_TRUE(lines_reach(runner, "ServicesStarted: ", 1, 20s));
  expect_full_visit(tablet, runner, 1);
  EXPECT_FALSE(stop_and_read_store(runner).empty());
}

TEST_F(ServerRunnerEndToEnd, TabletRunFromThePairingCodeText) {
  Child runner(runner_, {}, env_);
  auto qr = runner.wait_line("QrCodeGenerated: ", 20s);
  ASSERT_TRUE(qr.has_value());
  const auto text = qr->substr(std::string("QrCodeGenerated: ").size());
  // Parsed only to see whether the code carries an address; the tablet is given the text just as
  // the runner printed it.
  auto payload = sorvik_net::qr_payload::QrCodePayload::try_from(text);
  ASSERT_TRUE(payload.has_value()) << text;
  if (payload->addresses.empty()) GTEST_SKIP() << "this machine has no non-loopback IPv4 address for the code to carry";

  Child tablet(tablet_sim_, {"run", "--qr", text}, tablet_env());
  ASSERT_TRUE(lines_reach(runner, "PairRequest: ", 1, 20s)) << "the code's secret must not let a tablet skip approval";
  runner.write_line("y");
  ASSERT_TRUE(lines_reach(runner, "ServicesStarted: ", 1, 20s));
  expect_full_visit(tablet, runner, 1);
  EXPECT_FALSE(stop_and_read_store(runner).empty());
}

TEST_F(ServerRunnerEndToEnd, AStrangersUnansweredPromptKeepsNoPairedTabletOut) {
  Child runner(runner_, {}, env_);
  ASSERT_TRUE(runner.wait_line("QrCodeGenerated: ", 20s).has_value());
  {
    Child paired(tablet_sim_, {"run", "127.0.0.1"}, tablet_env());
    ASSERT_TRUE(lines_reach(runner, "PairRequest: ", 1, 20s));
    runner.write_line("y");
    ASSERT_TRUE(lines_reach(runner, "ServicesStarted: ", 1, 20s));
    // The visit is finished before the stranger arrives, so this tablet is already known and the
    // next PairRequest can only be the stranger's.
    expect_full_visit(paired, runner, 1);
  }
  // A stranger asks, and nobody answers while the paired tablet comes back.
  const std::vector<std::string> stranger_env = {"XDG_DATA_HOME=" + (root_ / "stranger" / "data").string(),
                                                 "XDG_STATE_HOME=" + (root_ / "stranger" / "state").string(),
                                                 "XDG_CONFIG_HOME=" + (root_ / "stranger" / "config").string()};
  Child stranger(tablet_sim_, {"connect", "127.0.0.1"}, stranger_env);
  // Waiting for the second request makes sure the stranger's prompt is open before the paired
  // tablet returns.
  ASSERT_TRUE(lines_reach(runner, "PairRequest: ", 2, 20s));
  {
    Child paired(tablet_sim_, {"run", "127.0.0.1"}, tablet_env());
    // Nothing has been typed since the stranger asked, so the second start must have happened past
    // an open prompt.
    ASSERT_TRUE(lines_reach(runner, "ServicesStarted: ", 2, 10s)) << "the paired tablet was held up by the stranger's prompt";
    expect_full_visit(paired, runner, 2);
  }
  // One request from the first pairing and one from the stranger; the returning tablet caused
  // none.
  EXPECT_EQ(runner.count_lines("PairRequest: ", 0ms), 2u);
  // The stranger's prompt is still the one an answer goes to.
  runner.write_line("n");
  EXPECT_TRUE(runner.wait_line("denied", 10s).has_value());
  EXPECT_NE(stranger.wait_exit(30s), 0);
  // Both connections are the paired tablet's, so the stranger never got in.
  EXPECT_EQ(runner.count_lines("ClientConnected", 0ms), 2u);
  EXPECT_FALSE(stop_and_read_store(runner).empty());
}

TEST_F(ServerRunnerEndToEnd, AQuicPortThatCannotBeBoundIsReportedNotListening) {
  // Another socket holds the runner's UDP port.
  const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // Zeroed, the address means every interface and port 0, which lets the kernel pick a free port.
  sockaddr_in in{};
  in.sin_family = AF_INET;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
  socklen_t length = sizeof in;
  // Reads back the port the kernel chose, in network byte order, hence the ntohs below.
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&in), &length), 0);
  const auto port = std::to_string(ntohs(in.sin_port));
  const auto errors = (root_ / "runner.err").string();
  Child runner(runner_, {"--port", port}, env_, errors);
  // `holder` stays open until the runner has ended, so the port cannot come free while it is
  // trying to bind.
  EXPECT_EQ(runner.wait_exit(60s), 1);
  ::close(holder);
  EXPECT_EQ(runner.count_lines("server-runner: listening", 0ms), 0u);
  // The message is looked for in the stderr file and must name the port that was asked for.
  EXPECT_NE(read_text(errors).find("server-runner: not listening on port " + port + ": "), std::string::npos) << read_text(errors);
}

TEST_F(ServerRunnerEndToEnd, ClosedStdinKeepsServing) {
  Child runner(runner_, {}, env_);
  // Closed right after the start, so the runner meets end of file on its stdin early on.
  runner.close_stdin();
  ASSERT_TRUE(runner.wait_line("QrCodeGenerated: ", 20s).has_value());
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(runner.wait_exit(0ms), -1) << "the runner must keep running without a terminal";
  runner.signal(SIGINT);
  // Status 0 means the runner handled SIGINT itself; had the signal (2) killed it, wait_exit would
  // give 130.
  EXPECT_EQ(runner.wait_exit(30s), 0);
}

}  // namespace
