// host-run as a user runs it: the framework's host object over the real engine, in fresh XDG
// folders, with tablet-sim's `run` as the tablet. Every delegate call and notification must come on
// the main thread, and neither output nor log may hold the pairing payload.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::Child;
using e2e::lines_reach;
using e2e::read_text;

// The host's transport for the interface tablet-sim says it agreed.
std::string transport_for(const std::string& interface) {
  static const std::map<std::string, std::string> table = {
      {"WiFi", "WiFi"},       {"Ethernet", "Wired"},        {"USB", "Wired"},       {"Thunderbolt", "Wired"},
      {"Unknown", "Wired"},   {"P2PWiFi", "Peer-to-Peer WiFi"}, {"P2PUSB", "P2P USB"}};
  const auto found = table.find(interface);
  return found == table.end() ? "?" : found->second;
}

class HostRunEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X server (DISPLAY unset)";
    root_ = fs::temp_directory_path() / ("sorvik-host-run-" + std::to_string(::getpid()));
    fs::create_directories(root_);
    env_ = {"XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_STATE_HOME=" + (root_ / "state").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string()};
    tablet_env_ = {"XDG_DATA_HOME=" + (root_ / "tablet" / "data").string(),
                   "XDG_STATE_HOME=" + (root_ / "tablet" / "state").string(),
                   "XDG_CONFIG_HOME=" + (root_ / "tablet" / "config").string()};
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // One visit of a new tablet; the host's lines up to its disconnection.
  void visit(const std::vector<std::string>& hostArgs, bool forwardInput) {
    const auto log = (root_ / "host-run.stderr").string();
    Child host(HOST_RUN_PATH, hostArgs, env_, log);
    ASSERT_TRUE(host.wait_line("host-run: started", 20s).has_value());
    auto code = host.wait_line("pairing code received", 20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(code->find("main=1"), std::string::npos) << *code;

    // The pairing code may come before the listener is up: a tablet that found no server tries again.
    std::unique_ptr<Child> visitor;
    std::optional<std::string> pair;
    for (int attempt = 0; attempt < 10 && !pair; ++attempt) {
      visitor = std::make_unique<Child>(TABLET_SIM_PATH, std::vector<std::string>{"run", "127.0.0.1"}, tablet_env_);
      pair = host.wait_line("pair request from ", 2s);
      // A tablet that ended its visit well was heard, however slowly a loaded host wrote it down.
      if (!pair && visitor->wait_exit(20s) == 0) {
        pair = host.wait_line("pair request from ", 20s);
        break;
      }
    }
    ASSERT_TRUE(pair.has_value());
    Child& tablet = *visitor;
    EXPECT_NE(pair->find("main=1"), std::string::npos) << *pair;
    auto connected = host.wait_line("hostDidConnect: ", 20s);
    ASSERT_TRUE(connected.has_value());
    EXPECT_TRUE(host.wait_line("notification QXHostDidConnectNotification main=1", 5s).has_value());
    auto interface = tablet.wait_line("interface: ", 5s);
    ASSERT_TRUE(interface.has_value());
    const std::string transport = transport_for(interface->substr(std::string("interface: ").size()));
    EXPECT_EQ(*connected, "hostDidConnect: transport=" + transport + " main=1") << *interface;

    if (forwardInput) {
      EXPECT_TRUE(lines_reach(host, "input record: ", 8, 20s));
    }
    EXPECT_EQ(tablet.wait_exit(60s), 0);
    // Disconnected is not wired; a wireless session also said so when it began.
    const bool wired = transport == "Wired" || transport == "P2P USB";
    EXPECT_TRUE(lines_reach(host, "notification QXHostPrimaryInterfaceDidChangeNotification isWiredInterface=false main=1",
                            wired ? 1 : 2, 30s));
    EXPECT_TRUE(host.wait_line("hostDidDisconnect: main=1", 30s).has_value());
    EXPECT_TRUE(host.wait_line("notification QXHostDidDisconnectNotification main=1", 5s).has_value());
    if (forwardInput) {
      EXPECT_EQ(host.count_lines("input record: ", 0ms), 8u);
      auto record = host.wait_line("input record: ", 0ms);
      ASSERT_TRUE(record.has_value());
      EXPECT_NE(record->find("main=1"), std::string::npos);
    }

    host.signal(SIGINT);
    EXPECT_EQ(host.wait_exit(30s), 0);
    // The pairing payload is in no line of the host's log.
    const std::string text = read_text(log);
    EXPECT_EQ(text.find("QR Payload received:"), std::string::npos);
    EXPECT_EQ(text.find("QrCodeGenerated: "), std::string::npos);
  }

  fs::path root_;
  std::vector<std::string> env_, tablet_env_;
};

TEST_F(HostRunEndToEnd, ApprovedTabletConnectsAndLeaves) { visit({"--approve"}, false); }

TEST_F(HostRunEndToEnd, ForwardedInputReachesTheDelegate) { visit({"--approve", "--forward-input"}, true); }

}  // namespace
