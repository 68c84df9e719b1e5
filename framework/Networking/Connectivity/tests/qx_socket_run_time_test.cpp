/*
 * Drives a socket runtime without a network: TestRunTime replaces the transport, keeping what is
 * sent and returning scripted receives. Posted messages go to the receiver set for their channel,
 * or on channel 0 to the runtime's own pulse handling, and the tests compare the recorded
 * deliveries, losses and log lines. The round-trip and throttle tests take their time from
 * VirtualClock, so delays come out exact and cost nothing. The timer test uses the process-wide
 * pulse thread and has to synchronize with it before counting sends. Equality and description of a
 * remote host are checked at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "connectivity_fakes.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Networking/Connectivity/qx_remote_host.h"
#include "framework/Networking/Connectivity/qx_socket_run_time.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace qx_socket_run_time_test {

using namespace framework::networking::connectivity;
using framework::networking::data::QXData;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;
using connectivity_fakes::LogCapture;
using platform::foundation::QXError;

// Sleeping moves the time on at once and notes the pause, so a test can check how long the runtime
// meant to wait without waiting.
class VirtualClock final : public QXSocketRunTimeClock {
 public:
  double now() const override { return now_; }
  void sleep(double seconds) override {
    sleeps.push_back(seconds);
    now_ += seconds;
  }
  void advance(double seconds) { now_ += seconds; }
  std::vector<double> sleeps;

 private:
  double now_ = 1000.0;
};

struct SentRoot {
  std::uint8_t channel, type;
  std::uint32_t id;
  std::vector<std::uint8_t> bytes;
};

// A transport that records what it sends and hands out scripted receive results.
class TestRunTime : public QXSocketRunTime {
 public:
  using QXSocketRunTime::QXSocketRunTime;
  using QXSocketRunTime::serverPulseMessages;

  // May run on the pulse thread, hence the lock and the wake-up for waitForSendOfType(). A send is
  // recorded before its outcome is decided, so failed ones are in the list too. The error is
  // filled only when the caller passed a place for it.
  bool sendMessage(const std::shared_ptr<QXData>& data, std::uint8_t channel, std::uint8_t type, std::uint32_t id,
                   QXError* error) override {
    std::lock_guard guard(lock);
    const auto* at = data ? data->bytes() : nullptr;
    sent.push_back({channel, type, id, at ? std::vector<std::uint8_t>(at, at + data->length()) : std::vector<std::uint8_t>{}});
    sentChanged.notify_all();
    if (!sendSucceeds && error != nullptr) *error = QXError{"Test", 1, "no link"};
    return sendSucceeds;
  }

  // The script is not used up: each call returns the same messages and error until the test
  // changes them.
  std::optional<QXMessages> receiveMessages(std::optional<QXError>& error) override {
    error = nextError;
    return nextMessages;
  }

  // The whole list is searched under the lock, so a send that came before this call counts as
  // well; after two seconds without one the answer is false.
  bool waitForSendOfType(std::uint8_t type) {
    std::unique_lock guard(lock);
    return sentChanged.wait_for(guard, std::chrono::seconds(2), [&] {
      for (const auto& s : sent) {
        if (s.type == type) return true;
      }
      return false;
    });
  }

  std::mutex lock;
  std::condition_variable sentChanged;
  std::vector<SentRoot> sent;
  bool sendSucceeds = true;
  std::optional<QXMessages> nextMessages;
  std::optional<QXError> nextError;
};

struct Delivery {
  std::uint8_t channel, type;
  std::size_t count;
  bool operator==(const Delivery&) const = default;
};

class RecordingReceiver : public QXSocketRunTimeReceiver {
 public:
  void socketRunTimeDidReceiveMessages(QXSocketRunTime&, const QXMessages& messages, std::uint8_t channel,
                                       std::uint8_t type) override {
    received.push_back({channel, type, messages.size()});
  }
  void socketRunTimeDidLoseMessages(QXSocketRunTime&, const std::uint32_t*, std::uint64_t count, std::uint8_t channel,
                                    std::uint8_t type) override {
    lost.push_back({channel, type, static_cast<std::size_t>(count)});
  }
  std::vector<Delivery> received, lost;
};

// Stable while messages view them.
std::deque<std::vector<std::uint8_t>> storage;

// The vector is stored before the message is made, since the message only views its bytes.
// Appending to a deque does not move the elements already there, so earlier messages stay valid.
std::shared_ptr<QXReadData> message(std::uint8_t channel, std::uint8_t type, std::vector<std::uint8_t> bytes = {0}) {
  storage.push_back(std::move(bytes));
  auto& kept = storage.back();
  return QXReadData::messageWithBytesNoCopy(kept.data(), kept.size(), false, 0, channel, type);
}

// A batch is cut wherever channel or type changes, so order is kept: the first four messages reach
// receiver3 as a run of two and a run of one, not as three together.
TEST(QXSocketRunTime, DeliversRunsOfEqualChannelAndType) {
  LogCapture log;
  auto runtime = std::make_shared<TestRunTime>(2);
  auto receiver3 = std::make_shared<RecordingReceiver>();
  auto receiver4 = std::make_shared<RecordingReceiver>();
  runtime->setReceiverTarget(3, receiver3, true, false);
  runtime->setReceiverTarget(4, receiver4, true, false);
  runtime->postMessages({message(3, 1), message(3, 1), message(4, 1), message(3, 1)});
  EXPECT_EQ(receiver3->received, (std::vector<Delivery>{{3, 1, 2}, {3, 1, 1}}));
  EXPECT_EQ(receiver4->received, (std::vector<Delivery>{{4, 1, 1}}));

  // Refusals and drops, each with its line.
  runtime->setReceiverTarget(0, receiver3, true, true);
  // Channel 0 carries the runtime's own traffic, such as pulses, and cannot be given a receiver.
  EXPECT_EQ(log.count("Channel zero is reserved"), 1u);
  runtime->postMessages({message(5, 2), message(12, 1), message(0, 9), message(0, 6)});
  EXPECT_EQ(log.count("No receiver for channel:5 recv messages #:1"), 1u);
  EXPECT_EQ(log.count("QXSocketRunTime invalid channel 12"), 1u);
  EXPECT_EQ(log.count("Unknown message type: 6"), 1u);
  EXPECT_EQ(receiver3->received.size(), 2u);

  // The runtime's loop: received messages are delivered, then the error throttle runs.
  runtime->nextMessages = QXMessages{message(4, 7)};
  runtime->receiveOnce();
  EXPECT_EQ(receiver4->received.back(), (Delivery{4, 7, 1}));

  // A receiver that is gone is not called; after close nothing is.
  receiver4.reset();
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));  // past the earlier drop's limit
  runtime->postMessages({message(4, 1)});
  EXPECT_EQ(log.count("No receiver for channel:4 recv messages #:1"), 1u);
  runtime->close();
  runtime->postMessages({message(3, 1)});
  EXPECT_EQ(receiver3->received.size(), 2u);
  runtime->close();
  EXPECT_EQ(log.lines().back().message, fmt::format("Runtime ({}) already closed", static_cast<const void*>(runtime.get())));
}

TEST(QXSocketRunTime, LossReports) {
  LogCapture log;
  auto runtime = std::make_shared<TestRunTime>(1);
  auto receiver = std::make_shared<RecordingReceiver>();
  runtime->setReceiverTarget(3, receiver, true, true);
  runtime->setReceiverTarget(4, receiver, true, false);
  const std::uint32_t ids[] = {3000004, 3000009};
  // A loss on channel 0 goes to no receiver; the runtime itself keeps the last of the identifiers
  // given.
  runtime->didLoseMessages(ids, 2, 0, 7);
  EXPECT_EQ(runtime->prevRootMessageID(), 3000009u);
  runtime->didLoseMessages(ids, 2, 3, 5);
  runtime->didLoseMessages(ids, 2, 4, 5);  // no loss receiver: nothing
  EXPECT_EQ(receiver->lost, (std::vector<Delivery>{{3, 5, 2}}));
  receiver.reset();
  runtime->didLoseMessages(ids, 1, 3, 5);
  EXPECT_EQ(log.count("No receiver for channel:3 lost messages #:1"), 1u);
}

// The server's pulse reaches the client, whose pulse-back is measured by the server.
TEST(QXSocketRunTime, PulseRoundTripsMeasureTheRoundTripTime) {
  LogCapture log;
  auto clock = std::make_shared<VirtualClock>();
  auto server = std::make_shared<TestRunTime>(1, clock);
  auto client = std::make_shared<TestRunTime>(2, clock);
  // One full exchange: the server's pulse is handed to the client, which answers within
  // postMessages(), and the clock both share is moved on before the answer reaches the server. The
  // time measured is therefore exactly the seconds given.
  auto round_trip = [&](double seconds) {
    ASSERT_TRUE(server->sendRootMessage(QXWriteData::writeDataWithMessages(server->serverPulseMessages()), 7, nullptr));
    const auto pulse = server->sent.back();
    client->postMessages({message(0, 7, pulse.bytes)});
    const auto back = client->sent.back();
    EXPECT_EQ(back.channel, 0);
    EXPECT_EQ(back.type, 8);
    clock->advance(seconds);
    server->postMessages({message(0, 8, back.bytes)});
  };
  round_trip(0.1);
  auto q = server->networkQuality();
  EXPECT_NEAR(q.RTT, 0.1, 1e-9);
  EXPECT_NEAR(q.signalRTT, 0.1, 1e-9);
  EXPECT_NEAR(q.lastRTT, 0.1, 1e-9);
  // The first sample was taken whole. Now RTT gives the old value nine tenths, 0.9 * 0.1 + 0.1 *
  // 0.2 = 0.11, and signalRTT gives it 99 hundredths, 0.099 + 0.002 = 0.101.
  round_trip(0.2);
  q = server->networkQuality();
  EXPECT_NEAR(q.RTT, 0.11, 1e-9);
  EXPECT_NEAR(q.signalRTT, 0.101, 1e-9);
  EXPECT_NEAR(q.lastRTT, 0.2, 1e-9);
  // This is the 0.11 s average, logged in milliseconds.
  EXPECT_EQ(log.count("High RTT:110"), 1u);
  // The client takes over the averages the server's pulse carries.
  EXPECT_NEAR(client->networkQuality().RTT, 0.1, 1e-9);
  // Both averages are still those of the first round: the second pulse left before the second
  // round trip was measured.
  EXPECT_NEAR(client->networkQuality().signalRTT, 0.1, 1e-9);

  // Root identifiers count from 3,000,001 on each runtime.
  EXPECT_EQ(server->sent[0].id, 3000001u);
  EXPECT_EQ(server->sent[1].id, 3000002u);
  EXPECT_EQ(client->sent[0].id, 3000001u);

  // A pulse-back child of another type is refused.
  auto other = QXWriteData::writeDataWithBytes("12345678", 8);
  other->makeMessageForChannel(0, 5);
  // bytes() now starts at the four-byte header that makeMessageForChannel() put in front, so the
  // copy is a complete child message.
  std::vector<std::uint8_t> bytes(other->bytes(), other->bytes() + other->length());
  server->postMessages({message(0, 8, bytes)});
  EXPECT_EQ(log.count("Unhandled PulseBack child msg type: 5"), 1u);

  client->sendSucceeds = false;
  client->postMessages({message(0, 7, server->sent[0].bytes)});
  EXPECT_EQ(log.count("Failed to send PulseBack message err: no link"), 1u);
}

TEST(QXSocketRunTime, PulseTimerSendsOnThePulseThreadUntilStopped) {
  LogCapture log;
  auto runtime = std::make_shared<TestRunTime>(1);
  runtime->setIdle(true);
  runtime->startPulseTimer();  // idle: no timer
  runtime->setIdle(false);
  runtime->startPulseTimer();
  ASSERT_TRUE(runtime->waitForSendOfType(7));
  runtime->stopPulseTimer();
  // The pulse thread is a serial queue, so once this empty block has run, no earlier pulse is
  // still being sent and the count read next is settled.
  QXSocketRunTime::pulseThread().sync([] {});
  std::size_t sent;
  {
    std::lock_guard guard(runtime->lock);
    sent = runtime->sent.size();
    EXPECT_EQ(runtime->sent.front().channel, 0);
    // Four bytes of child header (channel, type and two of length) come before the 32 bytes of the
    // pulse itself.
    EXPECT_EQ(runtime->sent.front().bytes.size(), 4u + 32u);
  }
  // A failing transport logs each pulse; an idle runtime stops its own timer.
  runtime->sendSucceeds = false;
  runtime->startPulseTimer();
  ASSERT_TRUE(log.waitFor("Send Pulse failed: no link"));
  runtime->setIdle(true);
  QXSocketRunTime::pulseThread().sync([] {});
  runtime->close();
  EXPECT_GE(runtime->sent.size(), sent);
}

TEST(QXSocketRunTime, ReceiveErrorsPauseWhenTheyComeWithin1100ms) {
  auto clock = std::make_shared<VirtualClock>();
  auto runtime = std::make_shared<TestRunTime>(2, clock);
  struct Delegate : QXSocketRunTimeDelegate {
    void socketRunTimeRecvFailedWithError(QXSocketRunTime&, const QXError& error) override { codes.push_back(error.code); }
    std::vector<std::int64_t> codes;
  };
  auto delegate = std::make_shared<Delegate>();
  runtime->setDelegate(delegate);
  runtime->nextError = QXError{"Test", QXSocketRunTimeRecvTimeoutErrorCode, "timed out"};
  // Here sleeps is the running total. The first error passes, one 0.5 s later causes a pause, one
  // after 5 s does not, and one after 1.0 s is again within the 1.1 s and causes the second.
  struct Case {
    double after;
    std::size_t sleeps;
  } cases[] = {{0, 0}, {0.5, 1}, {5, 1}, {1.0, 2}};
  for (const auto& c : cases) {
    clock->advance(c.after);
    runtime->receiveOnce();
    EXPECT_EQ(clock->sleeps.size(), c.sleeps) << c.after;
  }
  EXPECT_EQ(clock->sleeps, (std::vector<double>{1.0, 1.0}));
  // The delegate hears of all four errors, paused or not.
  EXPECT_EQ(delegate->codes.size(), 4u);
}

TEST(QXSocketRunTime, AverageAndTheAbstractSend) {
  struct Case {
    double average, sample, weight, expected;
  } cases[] = {{5, 0, 0.3, 5}, {5, 10, 0.9, 5.5}, {0, 2, 0.5, 1}};
  // The weight belongs to the old average: 0.9 * 5 + 0.1 * 10 = 5.5. A sample of 0 is ignored,
  // which keeps 5 in the first row where weighting would give 1.5.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(QXRunTimeAverage(c.average, c.sample, c.weight), c.expected);

  // Send times count from 2001-01-01 UTC.
  const double unix_now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // 978307200 is the 11323 days of 86400 s between the Unix epoch and that day; the margin of a
  // second covers the gap between the two readings.
  EXPECT_NEAR(system_run_time_clock()->now(), unix_now - 978307200.0, 1.0);

  LogCapture log;
  auto base = std::make_shared<QXSocketRunTime>(1);
  EXPECT_FALSE(base->sendRootMessage(QXWriteData::writeDataWithBytes("x", 1), 9, nullptr));
  EXPECT_EQ(log.count("abstract"), 1u);
}

TEST(QXSocketRunTime, OnePulseThreadForEveryFirstCaller) {
  std::promise<void> go;
  std::shared_future<void> ready = go.get_future().share();
  std::vector<std::future<platform::dispatch::SerialQueue*>> callers;
  for (int i = 0; i < 8; ++i) {
    // launch::async gives every caller a thread of its own, and all wait on one shared future so
    // that they ask for the queue at about the same moment.
    callers.push_back(std::async(std::launch::async, [ready] {
      ready.wait();
      return &QXSocketRunTime::pulseThread();
    }));
  }
  go.set_value();
  std::vector<platform::dispatch::SerialQueue*> queues;
  for (auto& caller : callers) queues.push_back(caller.get());
  for (auto* queue : queues) EXPECT_EQ(queue, queues.front());
  std::string name;
  queues.front()->sync([&] { name = std::string(sorvik_utils::thread::current_name()); });
  EXPECT_EQ(name, "Pulse (QXSocketRunTime)");
}

// Neither the secret nor the info dictionary takes part in equality. The identity is derived from
// the bundle identifier in that dictionary and is 0 when there is none.
TEST(QXRemoteHost, EqualByNameWithoutShowingTheSecret) {
  QXRemoteHost a{"Studio Tablet", "s3cret-pairing", {{"CFBundleIdentifier", "com.tessa-hq.TessaronDrennorMac"}}};
  QXRemoteHost b{"Studio Tablet", "other", {}};
  QXRemoteHost c{"Desk Tablet", "s3cret-pairing", {}};
  EXPECT_TRUE(a.isEqualToRemoteHost(b));
  EXPECT_FALSE(a.isEqualToRemoteHost(c));
  EXPECT_EQ(a.identity(), framework::foundation::QXIdentityForBundleIdentifier("com.tessa-hq.TessaronDrennorMac"));
  EXPECT_NE(a.identity(), 0u);
  EXPECT_EQ(b.identity(), 0u);
  EXPECT_EQ(a.description(), fmt::format("<QXRemoteHost: {} Studio Tablet>", static_cast<const void*>(&a)));
  EXPECT_EQ(a.description().find("s3cret"), std::string::npos);
}

}  // namespace qx_socket_run_time_test
