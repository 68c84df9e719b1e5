// The recording sleep and wake against the logind watcher they stand for, one contract run over
// both: willSleep runs while the sleep delay is still held and the delay goes once it returned,
// didWake runs and the delay is taken again, stop lets go of it and nothing runs after it, and a
// restart takes the delay again. No logind runs on the machines these tests run on, so the watcher
// meets a logind of the test's own on a real dbus-daemon of its own, one level above the daemon.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/contract.h"
#include "platform/power/power_events.h"
#include "platform/power/recording_power_events.h"
#include "platform/power/tests/fake_logind.h"
#include "platform/power/tests/private_bus.h"
#include "tests/support/recorded_texts.h"

namespace platform::power::contract {
namespace {

using namespace std::chrono_literals;

// The system's side as each implementation meets it.
class Side {
 public:
  virtual ~Side() = default;
  virtual PowerEvents& events() = 0;
  virtual void prepareForSleep(bool sleeping) = 0;
  // Waits (a safety limit) until the sleep delay is held, or none is; false when it never was so.
  virtual bool delayBecomes(bool held) = 0;
  // Whether the delay is held at this moment (from a handler, say).
  virtual bool delayHeld() = 0;
};

class LogindSide final : public Side {
 public:
  LogindSide() {
    if (bus_.address().empty()) return;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), 1);
    logind_ = std::make_unique<FakeLogind>(bus_.address());
    watcher_ = make_logind_power_events();
  }
  bool ready() const { return logind_ && logind_->connected(); }
  PowerEvents& events() override { return *watcher_; }
  // Returns once the signal left for the bus: logind's thread sends it, and one still on its way
  // when the watcher subscribes would be heard.
  void prepareForSleep(bool sleeping) override {
    logind_->emitPrepareForSleep(sleeping);
    auto sent = std::make_shared<std::promise<void>>();
    logind_->post([sent](sd_bus* bus) {
      sd_bus_flush(bus);
      sent->set_value();
    });
    sent->get_future().wait_for(10s);
  }
  bool delayBecomes(bool held) override {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < limit) {
      if (delayHeld() == held) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  bool delayHeld() override {
    for (std::size_t i = 0; i < logind_->inhibits(); ++i) {
      if (logind_->held(i, 0ms)) return true;
    }
    return false;
  }
  ~LogindSide() override {
    watcher_.reset();
    logind_.reset();
  }

 private:
  PrivateBus bus_;
  std::unique_ptr<FakeLogind> logind_;
  std::unique_ptr<PowerEvents> watcher_;
};

class RecordingSide final : public Side {
 public:
  PowerEvents& events() override { return fake_; }
  void prepareForSleep(bool sleeping) override { fake_.prepareForSleep(sleeping); }
  bool delayBecomes(bool held) override { return fake_.inhibited() == held; }
  bool delayHeld() override { return fake_.inhibited(); }

 private:
  RecordingPowerEvents fake_;
};

// What the handlers saw: "sleep (held)" or "sleep", and "wake".
class Seen : public test_support::RecordedTexts {
 public:
  SleepHandlers handlers(Side& side) {
    return {[this, &side] { add(side.delayHeld() ? "sleep (held)" : "sleep"); }, [this] { add("wake"); }};
  }
};

using Implementation = platform::contract::Implementation<std::unique_ptr<Side>>;

class PowerEventsContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    auto side = GetParam().make();
    if (auto* logind = dynamic_cast<LogindSide*>(side.get()); logind && !logind->ready())
      GTEST_SKIP() << "no dbus-daemon for a private bus";
    side_ = std::move(side);
  }
  void TearDown() override { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
  // Outlives the side, whose watcher may run a handler until it is gone.
  Seen seen;
  std::unique_ptr<Side> side_;
};

TEST_P(PowerEventsContract, SleepRunsWhileTheDelayIsHeldAndWakeTakesItAgain) {
  side_->prepareForSleep(true);  // before start: nobody hears it
  side_->events().start(seen.handlers(*side_));
  ASSERT_TRUE(side_->delayBecomes(true));

  side_->prepareForSleep(true);
  ASSERT_TRUE(seen.waitCount(1));
  EXPECT_TRUE(side_->delayBecomes(false)) << "the delay goes once willSleep returned";
  side_->prepareForSleep(false);
  ASSERT_TRUE(seen.waitCount(2));
  EXPECT_TRUE(side_->delayBecomes(true)) << "and is taken again on wake";
  EXPECT_EQ(seen.afterAWhile(), (std::vector<std::string>{"sleep (held)", "wake"}));

  side_->events().stop();
  EXPECT_TRUE(side_->delayBecomes(false)) << "stopping lets go of the delay";
  side_->prepareForSleep(true);
  EXPECT_EQ(seen.afterAWhile(), (std::vector<std::string>{"sleep (held)", "wake"}));
}

TEST_P(PowerEventsContract, ARestartTakesTheDelayAgainAndHearsTheNextSleep) {
  side_->events().start(seen.handlers(*side_));
  ASSERT_TRUE(side_->delayBecomes(true));
  side_->events().stop();
  ASSERT_TRUE(side_->delayBecomes(false));
  side_->events().start(seen.handlers(*side_));
  ASSERT_TRUE(side_->delayBecomes(true));
  side_->prepareForSleep(true);
  ASSERT_TRUE(seen.waitCount(1));
  EXPECT_EQ(seen.afterAWhile(), std::vector<std::string>{"sleep (held)"});
  side_->events().stop();
}

INSTANTIATE_TEST_SUITE_P(LogindAndRecording, PowerEventsContract,
                         ::testing::Values(Implementation{"Logind", [] { return std::make_unique<LogindSide>(); }},
                                           Implementation{"Recording",
                                                          [] { return std::make_unique<RecordingSide>(); }}),
                         [](const ::testing::TestParamInfo<Implementation>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace platform::power::contract
