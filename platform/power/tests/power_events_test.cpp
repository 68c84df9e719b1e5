// The logind watcher against a logind of the test's own on a private bus daemon that
// DBUS_SYSTEM_BUS_ADDRESS names; and the recording fake.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/power/power_events.h"
#include "platform/power/tests/fake_logind.h"
#include "platform/power/tests/private_bus.h"
#include "platform/power/recording_power_events.h"
#include "tests/support/recorded_texts.h"
#include "sorvik_utils/log.h"

extern char** environ;

namespace platform::power {
namespace {

using namespace std::chrono_literals;

// Records one text per handler call, so a test can compare the order of events as well as their
// number.
class Events : public test_support::RecordedTexts {
 public:
  SleepHandlers handlers() {
    return {[this] { add("sleep"); }, [this] { add("wake"); }};
  }
};

// Keeps only the watcher's own warnings, picked by level and target. The lock is needed because
// the watcher thread logs while the test thread reads.
class WarnLines : public sorvik_utils::log::Sink {
 public:
  void write(const sorvik_utils::log::Record& record) override {
    std::lock_guard guard(lock_);
    if (record.level == sorvik_utils::log::Level::Warn && record.target == "platform::power") lines_.push_back(record.message);
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

class LogindPowerEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "no dbus-daemon";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    sorvik_utils::log::add_sink(warns_);
  }
  void TearDown() override { sorvik_utils::log::remove_sink(warns_); }

  PrivateBus bus_;
  std::shared_ptr<WarnLines> warns_ = std::make_shared<WarnLines>();
};

TEST_F(LogindPowerEventsTest, SleepReleasesTheDelayAndWakeTakesItAgain) {
  FakeLogind logind(bus_.address());
  ASSERT_TRUE(logind.connected());
  // Declared before the watcher and so destroyed after it: the watcher's destructor joins its
  // thread while the handlers' target still exists.
  Events events;
  auto watcher = make_logind_power_events();
  watcher->start(events.handlers());

  // Doubles as the sign that the watcher listens: it subscribes before it calls Inhibit, so a
  // signal sent from here on is not missed.
  ASSERT_TRUE(logind.waitInhibits(1));
  EXPECT_EQ(logind.call(0)[0], "sleep");
  EXPECT_EQ(logind.call(0)[3], "delay");
  // A true answer takes the whole 50 ms, since it means that the pipe stayed open that long. The
  // false answers below come as soon as the pipe closes, with 5000 ms only as the limit.
  EXPECT_TRUE(logind.held(0, 50ms));

  logind.emitPrepareForSleep(true);
  ASSERT_TRUE(events.waitCount(1));
  EXPECT_FALSE(logind.held(0, 5000ms)) << "the delay is let go once the handler has run";

  logind.emitPrepareForSleep(false);
  ASSERT_TRUE(events.waitCount(2));
  // didWake runs before the new Inhibit call, so seeing "wake" does not yet mean that the delay is
  // held again.
  ASSERT_TRUE(logind.waitInhibits(2));
  EXPECT_TRUE(logind.held(1, 50ms));
  EXPECT_EQ(events.texts(), (std::vector<std::string>{"sleep", "wake"}));

  watcher->stop();
  EXPECT_FALSE(logind.held(1, 5000ms)) << "stopping lets go of the delay";
  EXPECT_TRUE(warns_->lines().empty());
}

TEST_F(LogindPowerEventsTest, SignalsFromOtherSendersAreIgnored) {
  FakeLogind logind(bus_.address());
  // Owns no well-known name, so its signal differs from logind's only in the sender.
  BusPeer stranger(bus_.address());
  ASSERT_TRUE(logind.connected() && stranger.connected());
  stranger.run();
  Events events;
  auto watcher = make_logind_power_events();
  watcher->start(events.handlers());
  ASSERT_TRUE(logind.waitInhibits(1));

  stranger.emitPrepareForSleep(true);
  logind.emitPrepareForSleep(false);  // the one genuine signal, after the forged one
  ASSERT_TRUE(events.waitCount(1));
  EXPECT_EQ(events.texts(), (std::vector<std::string>{"wake"}));
  // The first inhibitor is still held because no sleep released it; had the stranger's signal been
  // believed, willSleep would have run and the delay would be gone.
  EXPECT_TRUE(logind.held(0, 50ms));
}

// The two addresses fail at different steps. On the private bus nobody owns logind's name, so the
// Inhibit call fails; the socket path does not exist, so the bus cannot be opened.
TEST_F(LogindPowerEventsTest, WithoutLogindOrWithoutABusOneWarning) {
  for (const std::string& address : {bus_.address(), std::string("unix:path=/nonexistent/system_bus_socket")}) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    const auto before = warns_->lines().size();
    Events events;
    auto watcher = make_logind_power_events();
    watcher->start(events.handlers());
    // Joins the watcher thread, so its failed run is over before the lines are counted. The sink
    // is shared by both rounds, which is why each compares with `before`: 0 to 1, then 1 to 2.
    watcher->stop();
    EXPECT_EQ(warns_->lines().size(), before + 1) << address;
    EXPECT_TRUE(events.texts().empty());
  }
}

TEST(RecordingPowerEventsTest, FollowsTheInhibitorAsLogindWould) {
  RecordingPowerEvents fake;
  std::vector<std::string> seen;
  fake.prepareForSleep(true);  // not started: nothing
  // Asking inhibited() inside the handler checks two things: the delay is still held while
  // willSleep runs, and the fake does not keep its lock during the call.
  fake.start({[&] { seen.push_back(fake.inhibited() ? "sleep (held)" : "sleep"); }, [&] { seen.push_back("wake"); }});
  EXPECT_TRUE(fake.inhibited());
  fake.prepareForSleep(true);
  EXPECT_FALSE(fake.inhibited());
  fake.prepareForSleep(false);
  EXPECT_TRUE(fake.inhibited());
  fake.stop();
  EXPECT_FALSE(fake.started());
  EXPECT_EQ(seen, (std::vector<std::string>{"sleep (held)", "wake"}));
}

}  // namespace
}  // namespace platform::power
