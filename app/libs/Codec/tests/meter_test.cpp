/*
 * Checks how the meter paces, charges, logs and saves, with its real thread running against
 * simulated time. A rig plays delegate, channel and clock at once: the meter fetches a length from
 * it, sends it back, and its sleeps merely advance the rig's time, so each send carries an exact
 * timestamp. Most tests fill the queue before start, wait until it is drained, stop the meter and
 * only then read the results without the lock. The remaining tests cover the saved rate's key for
 * each link type, sleeping without an encoder, and the thread's start and end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>

#include "app/libs/Codec/qx_meter.h"
#include "app/libs/Codec/tests/rate_control_fakes.h"
#include "platform/corewlan/wifi_client.h"
#include "platform/foundation/user_defaults.h"
#include "sorvik_utils/thread.h"

namespace app::codec {
namespace {

using framework::networking::data::QXWriteData;
using rate_control::QXRateControl;
using rate_control::testing::LogLines;
using rate_control::testing::MachineScript;

// Simulated seconds. Sends are compared with this value exactly, so "at once" means that neither a
// sleep nor a fetch has moved the clock.
constexpr double kStart = 1000.0;

// The delegate, the channel and the clock of one meter: messages come from `pending`; once it is
// empty the delegate blocks until the meter stops.
struct Rig final : QXMeterDelegate, QXMeterChannel {
  struct Sent {
    std::uint64_t length;
    double time;
  };
  std::mutex lock;
  // Serves two waits, the test's for `drained` and the delegate's for `stopping`, so each change
  // notifies all and each waiter checks its own flag.
  std::condition_variable changed;
  double now = kStart;
  // Added at the fetch, before the send, so it shows in the sent time of the very message fetched.
  double advancePerMessage = 0;
  std::deque<std::uint64_t> pending;
  // Set at the first fetch that finds the queue empty. The tests take it to mean that everything
  // was sent, since the meter comes back for more only after sending what it holds.
  bool drained = false;
  bool stopping = false;
  bool failSends = false;
  std::vector<Sent> sent;
  std::vector<std::int64_t> reported;
  std::string threadName;

  std::shared_ptr<QXWriteData> outputDataForMeter(QXMeter&) override {
    std::unique_lock guard(lock);
    if (threadName.empty()) threadName = std::string(sorvik_utils::thread::current_name());
    if (!pending.empty()) {
      const std::uint64_t length = pending.front();
      pending.pop_front();
      now += advancePerMessage;
      return QXWriteData::writeDataWithLength(length);
    }
    drained = true;
    changed.notify_all();
    // The wait gives up the lock, which lets meterWillStop() in to set the flag; if the flag is
    // already set, this returns at once.
    changed.wait(guard, [this] { return stopping; });
    return nullptr;
  }
  void meterDidUpdateBytesPerSecond(QXMeter&, std::int64_t rate) override {
    const std::lock_guard guard(lock);
    reported.push_back(rate);
  }
  void meterWillStop(QXMeter&) override {
    const std::lock_guard guard(lock);
    // Without this a stop would join a thread still blocked in outputDataForMeter().
    stopping = true;
    changed.notify_all();
  }
  bool dgramSendMessage(const QXWriteData& message, std::uint8_t type, std::uint32_t ID,
                        platform::foundation::QXError* error) override {
    const std::lock_guard guard(lock);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(ID, 0u);
    // Recorded before the outcome is decided, so failed sends count in `sent` too.
    sent.push_back({message.length(), now});
    if (failSends) *error = {"QXChannel", 7, "boom"};
    return !failSends;
  }
  framework::networking::connectivity::QXNetworkQuality networkQuality() override { return {}; }
  std::string name() const override { return "Video"; }

  // Takes the lock itself, so it must not be called by code already holding it.
  double clock() {
    const std::lock_guard guard(lock);
    return now;
  }
  void waitDrained() {
    std::unique_lock guard(lock);
    changed.wait(guard, [this] { return drained; });
  }
};

struct MeterFixture {
  std::shared_ptr<Rig> rig = std::make_shared<Rig>();
  std::shared_ptr<MachineScript> script = std::make_shared<MachineScript>();
  LogLines log;
  std::shared_ptr<platform::foundation::InMemoryUserDefaults> defaults =
      std::make_shared<platform::foundation::InMemoryUserDefaults>();
  std::uint64_t link = 1;

  QXMeterEnvironment meterEnvironment() {
    QXMeterEnvironment env;
    env.clock = [rig = rig] { return rig->clock(); };
    env.sleep = [rig = rig](std::chrono::microseconds d) {
      const std::lock_guard guard(rig->lock);
      // Only the simulated clock moves: a sleep of 16,700 µs adds 0.0167 to `now` and returns
      // immediately.
      rig->now += std::chrono::duration<double>(d).count();
    };
    env.log = log.sink();
    env.defaults = defaults;
    env.wifi = std::make_shared<platform::corewlan::FixedWifiClient>("wlan0", "Home Net", 0);
    // This and the log sink point into the fixture, so a meter has to be destroyed before it; the
    // tests declare the fixture first.
    env.resolvedDataLinkType = [this] { return link; };
    return env;
  }
  // A rate control holding 716,800 (a Kalman filter started from that saved rate, told Hold).
  std::shared_ptr<QXRateControl> rateControl(std::int32_t mode) {
    rate_control::QXRateControlEnvironment env;
    env.clock = [rig = rig] { return rig->clock(); };
    env.log = log.sink();
    env.machineFactory = rate_control::testing::scriptedFactory(script);
    env.loadInitialMeter = [] { return std::int64_t{716'800}; };
    auto control = QXRateControl::create(env);
    // A negative mode leaves the control without an algorithm, and its rate is then 0.
    if (mode >= 0) control->setRateControlMode(mode);
    return control;
  }
  std::unique_ptr<QXMeter> meter(std::int32_t mode) {
    // The rig is passed as the channel here and as the delegate below, so fetches and sends share
    // one clock and one lock.
    auto made = std::make_unique<QXMeter>(rig, rateControl(mode), meterEnvironment());
    made->setDelegate(rig);
    return made;
  }
};

TEST(Meter, Pacing) {
  struct Case {
    const char* name;
    std::int32_t mode;  // -1: a rate control without algorithm, answering 0
    std::int64_t manualRate;
    std::vector<std::uint64_t> lengths;
    // False for every message when the delegate takes time, since the clock has then left kStart
    // before the first send.
    std::vector<bool> sentAtOnce;
    std::int64_t reported;
    double advancePerMessage = 0;  // seconds the delegate takes for each message
  };
  // At 716,800 bytes a second an interval's budget is 11,946. Two messages of 5000 leave 1946, so
  // a third waits. After one of 5000, 6946 is left: a message of 6946 waits, as it must be smaller
  // than the rest, while 11,946 or 20,000 goes at once because it is at least a whole budget. The
  // 20,000 leaves -13,054, so the next 1000 waits.
  const Case cases[] = {
      {"third waits for the refill", 0, 0, {5000, 5000, 5000}, {true, true, false}, 716'800},
      {"a whole interval goes at once, leaving the budget negative", 0, 0, {5000, 20000, 1000}, {true, true, false},
       716'800},
      {"equal to the budget left is deferred", 0, 0, {5000, 6946}, {true, false}, 716'800},
      {"equal to a full budget is sent", 0, 0, {5000, 11946}, {true, true}, 716'800},
      {"rate 0 sends everything at once", -1, 0, {5000, 5000, 5000}, {true, true, true}, 0},
      {"manual rate paces in mode 3", 3, 120'000, {1500, 1500}, {true, false}, 120'000},
      {"a deferral late in the interval waits for its end only", 0, 0, {5000, 5000, 5000}, {false, false, false},
       716'800, 0.005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeterFixture f;
    f.rig->pending.assign(c.lengths.begin(), c.lengths.end());
    f.rig->advancePerMessage = c.advancePerMessage;
    auto meter = f.meter(c.mode);
    meter->setManualRateControlBytesPerSecond(c.manualRate);
    meter->start();
    f.rig->waitDrained();
    meter->stop();
    ASSERT_EQ(f.rig->sent.size(), c.lengths.size());
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      EXPECT_EQ(f.rig->sent[i].length, c.lengths[i]) << i;  // in the delegate's order
      EXPECT_EQ(f.rig->sent[i].time == kStart, c.sentAtOnce[i]) << i;
      // Where fetching takes no time, only a sleep can have moved the clock, and a deferred
      // message must have waited beyond a whole interval.
      if (!c.sentAtOnce[i] && c.advancePerMessage == 0) {
        EXPECT_GT((f.rig->sent[i].time - kStart) * 1000, QXMeter::kIntervalLength) << i;
      }
    }
    if (c.advancePerMessage > 0) {
      // Fetched at 5, 10 and 15 ms: the third goes when the first interval ends, not 16.7 ms later.
      EXPECT_GT((f.rig->sent[2].time - kStart) * 1000, QXMeter::kIntervalLength);
      EXPECT_LT((f.rig->sent[2].time - kStart) * 1000, QXMeter::kIntervalLength + 1);
    }
    ASSERT_GE(f.rig->reported.size(), c.lengths.size());  // a deferral pass reports too
    EXPECT_EQ(f.rig->reported.back(), c.reported);
    if (c.mode == 3) {
      // 120,000 bytes a second over 60 intervals.
      EXPECT_EQ(meter->maxBytesPerInterval(), 2000);
    }
  }
}

TEST(Meter, SendErrorsAreLoggedAndCharged) {
  MeterFixture f;
  f.rig->failSends = true;
  // The failed first send still takes 6000 of 11,946. The 5946 left is too little for the second,
  // which therefore goes later than kStart; uncharged, it would have gone at once.
  f.rig->pending = {6000, 6000};
  auto meter = f.meter(0);
  meter->start();
  f.rig->waitDrained();
  meter->stop();
  ASSERT_EQ(f.rig->sent.size(), 2u);
  EXPECT_GT(f.rig->sent[1].time, kStart);
  EXPECT_EQ(f.log.count("ERROR: Error Domain=QXChannel Code=7 \"boom\""), 2u);
}

// A channel that has closed fails every message still queued: all are charged, the line is not
// written for each.
TEST(Meter, RepeatedSendErrorsAreWrittenTwiceAndThenAtMostOnceAMinute) {
  MeterFixture f;
  f.rig->failSends = true;
  // 98 messages of 100 bytes make 9800, under the 11,946 of one interval, so all fail without a
  // deferral between them.
  f.rig->pending.assign(98, 100);
  auto meter = f.meter(0);
  meter->start();
  f.rig->waitDrained();
  meter->stop();
  ASSERT_EQ(f.rig->sent.size(), 98u);
  EXPECT_EQ(f.log.count("ERROR: Error Domain=QXChannel Code=7 \"boom\""), 3u);
  // Taken only after count(), which locks the same non-recursive mutex. Matching by prefix also
  // catches error lines whose text differs from the exact one counted above.
  const std::lock_guard guard(f.log.lock);
  EXPECT_EQ(std::count_if(f.log.lines.begin(), f.log.lines.end(),
                          [](const std::string& line) { return line.starts_with("ERROR: "); }),
            3);
}

TEST(Meter, SavesTheRateForTheLinkEveryFourSeconds) {
  struct Case {
    std::uint64_t link;
    std::int32_t mode;
    const char* key;
    std::int64_t saved;
  };
  // Both rates are available in each case: mode 0 saves the rate control's 716,800, mode 3 the
  // manual 90,000. Link 7 has no key, so nothing at all may be stored.
  const Case cases[] = {
      {1, 0, "QXMeterWiFi-Home Net", 716'800},
      {5, 3, "QXMeterUSB", 90'000},
      {7, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    MeterFixture f;
    f.link = c.link;
    // Each fetch moves the clock by the whole saving period, so two messages suffice to make a
    // save due.
    f.rig->advancePerMessage = 4.0;
    f.rig->pending = {100, 100};
    auto meter = f.meter(c.mode);
    meter->setManualRateControlBytesPerSecond(90'000);
    meter->start();
    f.rig->waitDrained();
    meter->stop();
    if (c.key == nullptr) {
      EXPECT_TRUE(f.defaults->dictionaryRepresentation().empty());
    } else {
      EXPECT_EQ(f.defaults->integerForKey(c.key), c.saved);
    }
  }
}

TEST(Meter, SavedMeterNames) {
  struct Case {
    std::uint64_t link;
    std::optional<std::string> ssid;
    std::optional<std::string> key;
  };
  // The network name matters for link 1 alone, where its absence means no key; the other links
  // ignore the "x".
  const Case cases[] = {
      {1, "Home Net", "QXMeterWiFi-Home Net"},
      {1, std::nullopt, std::nullopt},
      {2, "x", "QXMeterEthernetAndWifi"},
      {3, "x", "QXMeterEthernet"},
      {4, "x", "QXMeterThunderbolt"},
      {5, "x", "QXMeterUSB"},
      {6, "x", "QXMeterP2PWiFi"},
      {0, "x", std::nullopt},
      {7, "x", std::nullopt},
      {8, "x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    QXMeterEnvironment env;
    env.wifi = std::make_shared<platform::corewlan::FixedWifiClient>("wlan0", c.ssid, 0);
    env.resolvedDataLinkType = [&c] { return c.link; };
    EXPECT_EQ(QXMeter::savedMeterName(env), c.key);
  }
}

TEST(Meter, LoadInitialMeter) {
  LogLines log;
  QXMeterEnvironment env;
  env.log = log.sink();
  env.defaults = std::make_shared<platform::foundation::InMemoryUserDefaults>(
      platform::foundation::PlistDictionary{{"QXMeterUSB", std::int64_t{512'000}}});
  env.resolvedDataLinkType = [] { return std::uint64_t{5}; };
  EXPECT_EQ(QXMeter::loadInitialMeter(env), 512'000);
  EXPECT_EQ(log.count("*** Loaded meter: 512000"), 1u);
  // Link 3 looks under another key, which holds nothing: the rate stored for link 5 must not be
  // used, and the answer is 0.
  env.resolvedDataLinkType = [] { return std::uint64_t{3}; };
  EXPECT_EQ(QXMeter::loadInitialMeter(env), 0);
}

// A delegate without an encoder yet: it answers null and expects no output until it wakes the meter.
struct NoEncoder final : QXMeterDelegate {
  std::mutex lock;
  // Counts the calls answered with null too, which is how polling would show.
  int asked = 0;
  std::deque<std::uint64_t> pending;
  std::shared_ptr<QXWriteData> outputDataForMeter(QXMeter&) override {
    const std::lock_guard guard(lock);
    ++asked;
    if (pending.empty()) return nullptr;
    const std::uint64_t length = pending.front();
    pending.pop_front();
    return QXWriteData::writeDataWithLength(length);
  }
  // Together with a null output this lets the meter's thread sleep until wake() instead of asking
  // again.
  bool meterOutputExpected(QXMeter&) override { return false; }
  void meterDidUpdateBytesPerSecond(QXMeter&, std::int64_t) override {}
  int timesAsked() {
    const std::lock_guard guard(lock);
    return asked;
  }
};

// Until its delegate has an encoder the meter's thread sleeps (the rig's sleep passes no real time,
// so a poll would ask thousands of times); woken, it sends at once; stopped while it sleeps, it ends.
TEST(Meter, WithoutAnEncoderTheMeterSleepsUntilWoken) {
  MeterFixture f;
  const auto delegate = std::make_shared<NoEncoder>();
  QXMeter meter(f.rig, f.rateControl(0), f.meterEnvironment());
  meter.setDelegate(delegate);
  meter.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(delegate->timesAsked(), 1);
  EXPECT_TRUE(f.rig->sent.empty());

  {
    const std::lock_guard guard(delegate->lock);
    delegate->pending = {1000};
  }
  // The message is queued before the wake: in the other order the thread could find nothing and go
  // back to sleep with the message left behind.
  meter.wake();
  for (int i = 0; i < 2000 && delegate->timesAsked() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Real time in which a meter that kept polling would push the count past 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    // Needed here because the meter is still running, unlike in the tests that read `sent` after a
    // stop.
    const std::lock_guard guard(f.rig->lock);
    ASSERT_EQ(f.rig->sent.size(), 1u);
    EXPECT_EQ(f.rig->sent[0].length, 1000u);
  }
  EXPECT_EQ(delegate->timesAsked(), 3) << "asked for the message, then once more, then asleep";

  const auto stopAt = std::chrono::steady_clock::now();
  meter.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(100));
  EXPECT_FALSE(meter.running());
}

TEST(Meter, ThreadLifecycle) {
  MeterFixture first;
  MeterFixture second;
  auto a = first.meter(0);
  auto b = second.meter(0);
  EXPECT_EQ(b->bytesPerSecond(), 716'800);
  // 716,800 / 60 is 11,946.67, cut to whole bytes; both figures are there before the thread
  // starts.
  EXPECT_EQ(b->maxBytesPerInterval(), 11'946);
  a->start();
  a->start();
  EXPECT_EQ(first.log.count("Meter: already running, will not spin up a new thread"), 1u);
  EXPECT_EQ(first.log.count("meter: init for channel: Video"), 1u);
  // The first fetch records the thread's name and, with nothing queued, also sets `drained`, so
  // the name can be read after this.
  first.rig->waitDrained();
  b->start();
  second.rig->waitDrained();
  ASSERT_EQ(first.rig->threadName.rfind("QXMeter-", 0), 0u);
  // The prefix "QXMeter-" is eight characters long; the number after it differs from run to run,
  // so only the step of one to the next meter is checked.
  const int n = std::stoi(first.rig->threadName.substr(8));
  EXPECT_EQ(second.rig->threadName, "QXMeter-" + std::to_string(n + 1));
  // Both threads sit blocked in the delegate; stop wakes them and joins.
  a->stop();
  EXPECT_FALSE(a->running());
  // Destroyed without a stop(): the destructor itself has to announce the stop to the delegate, or
  // its thread would stay blocked.
  b.reset();
  EXPECT_TRUE(second.rig->stopping);
}

}  // namespace
}  // namespace app::codec
