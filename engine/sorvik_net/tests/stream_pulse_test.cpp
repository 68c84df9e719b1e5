// The stream pulse: pong arithmetic, the watchdog's thresholds, and Root messages on the read path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sorvik_net/protocol/pulse_messages.h"
#include "sorvik_net/runtime/stream/pulse.h"
#include "sorvik_utils/log.h"
#include "support/stream_fakes.h"

namespace sorvik_net::runtime::stream {
namespace {

using namespace std::chrono_literals;
using protocol::Channel;
using protocol::PulseMessageType;
using protocol::StreamPulseMessage;

// A sample's rtt is `now` minus the echoed timestamp, and its throughput is the bytes gained since
// the last pong divided by the time between the two timestamps. For the later pong that is 10.25 -
// 10.2 = 0.05 s and (6000 - 1000) / (10.2 - 10.0) = 25000. A pong that cannot be measured comes
// back as an error carrying its reason.
TEST(StreamPulse, PongSampleArithmeticAndRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double now, last_ts;
    std::uint64_t last_bytes;
    double ts;
    std::uint64_t bytes;
    // Empty where a sample is expected. In the rows that set it, rtt and throughput are
    // placeholders that the loop never compares.
    std::optional<PongRefusal> refused;
    double rtt, throughput;
  };
  const Case cases[] = {
      // The first pong measures over the whole time since the start: the interval is its own timestamp.
      {"first pong", 2.0, 0.0, 0, 1.5, 3000, std::nullopt, 0.5, 2000.0},
      {"later pong", 10.25, 10.0, 1000, 10.2, 6000, std::nullopt, 0.05, 25000.0},
      {"same timestamp as the last", 3.0, 1.0, 10, 1.0, 20, PongRefusal::IntervalNotPositive, 0, 0},
      {"earlier timestamp", 3.0, 1.0, 10, 0.5, 20, PongRefusal::IntervalNotPositive, 0, 0},
      {"NaN timestamp", 3.0, 1.0, 10, nan, 20, PongRefusal::TimestampNotFinite, 0, 0},
      {"infinite timestamp", 3.0, 1.0, 10, inf, 20, PongRefusal::TimestampNotFinite, 0, 0},
      {"timestamp ahead of the clock", 3.0, 1.0, 10, 3.5, 20, PongRefusal::TimestampAhead, 0, 0},
      {"byte count below the last", 3.0, 1.0, 10, 2.0, 9, PongRefusal::BytesBelowLast, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sample = pong_sample(c.now, c.last_ts, c.last_bytes, c.ts, c.bytes);
    if (c.refused) {
      ASSERT_FALSE(sample);
      EXPECT_EQ(sample.error().why, *c.refused);
      continue;
    }
    ASSERT_TRUE(sample);
    // Compared with a tolerance, since a difference such as 10.25 - 10.2 is not exact in binary
    // floating point.
    EXPECT_NEAR(sample->rtt, c.rtt, 1e-12);
    EXPECT_NEAR(sample->throughput, c.throughput, 1e-6);
    // The subtraction is unsigned; a row with a count below the last is refused and has already
    // left the loop body, so it cannot wrap here.
    EXPECT_EQ(sample->delta_bytes, c.bytes - c.last_bytes);
  }
}

// An age equal to a limit still gets the milder verdict: 2500 ms is Quiet and 2501 ms is Warn,
// 5000 ms is Warn and 5001 ms is TimedOut.
TEST(StreamPulse, WatchdogThresholdsAreStrict) {
  const struct {
    std::chrono::milliseconds age;
    WatchdogVerdict verdict;
  } cases[] = {{0ms, WatchdogVerdict::Quiet},  {2500ms, WatchdogVerdict::Quiet},   {2501ms, WatchdogVerdict::Warn},
               {5000ms, WatchdogVerdict::Warn}, {5001ms, WatchdogVerdict::TimedOut}};
  for (const auto& c : cases) EXPECT_EQ(watchdog_verdict(c.age, 2500ms, 5000ms), c.verdict) << c.age.count();
}

// Calls handle_root_msg on the test's own thread with the time passed in, so no test here waits
// for a clock. Effects show in three places: answers in `queue`, the counters in `state`, and the
// measurements in `quality`.
class RootMessages : public ::testing::Test {
 protected:
  // Must stay declared before `state`, which is built from it, because members are initialized in
  // declaration order. Pulse timestamps are seconds since this instant.
  Instant start = std::chrono::steady_clock::now();
  SharedStreamPulseState state = make_stream_pulse_state(start);
  connectivity::NetworkQualityLock quality =
      connectivity::NetworkQuality::default_network_quality_lock(connectivity::ResolvedAdapterType::USB);
  std::pair<SendQueueSender, sorvik_utils::channel::Receiver<SocketSendEvent>> queue =
      sorvik_utils::channel::bounded<SocketSendEvent>(10);

  // The header's type is given apart from the one inside the payload, so a test can make the two
  // disagree.
  static protocol::NetworkMessage root(std::uint8_t type, const StreamPulseMessage& m) {
    return protocol::NetworkMessage::make(Channel::Root, type, protocol::encode(m));
  }
  void handle(protocol::NetworkMessage m, Instant now) { handle_root_msg(std::move(m), queue.first, state, quality, now); }
};

TEST_F(RootMessages, PingIsAnsweredWithAPongEchoingItsTimestamp) {
  state->state.bytes_received = 777;
  // The header decides: a payload that says Pong is still answered as a ping.
  for (auto payload_type : {PulseMessageType::Ping, PulseMessageType::Pong}) {
    // Of the ping's figures only the timestamp 4.25 comes back. The pong's byte count is this
    // side's own 777, not the ping's 12, and its other two figures are zero.
    handle(root(1, {{4.25, 1.0, 2.0, 12}, payload_type}), start);
    auto event = queue.second.try_recv();
    ASSERT_TRUE(event);
    const auto& sm = std::get<SocketSendEvent::Pulse>(event->value).message;
    EXPECT_EQ(sm.message_id, 0u);
    EXPECT_EQ(sm.message.header.channel, Channel::Root);
    EXPECT_EQ(sm.message.header.msg_type, 2);
    auto pong = protocol::decode_stream_pulse(sm.message.message_payload_slice());
    ASSERT_TRUE(pong);
    EXPECT_EQ(*pong, (StreamPulseMessage{{4.25, 0.0, 0.0, 777}, PulseMessageType::Pong}));
  }
}

TEST_F(RootMessages, PongUpdatesTheQualityRecordWithTheAverages) {
  // The clock stands at 1.2 s and the echo is 1.0, so the rtt is 0.2; 5000 bytes over the first
  // 1.0 s give a throughput of 5000. The averages rtt and throughput_avg move a tenth of the way
  // to the sample, signal_rtt a hundredth: rtt becomes 0.009 + 0.02 = 0.029.
  handle(root(2, {{1.0, 0, 0, 5000}, PulseMessageType::Pong}), start + 1200ms);
  {
    auto q = quality->read();
    EXPECT_NEAR(q->last_rtt, 0.2, 1e-9);
    EXPECT_NEAR(q->rtt, 0.9 * 0.01 + 0.1 * 0.2, 1e-9);
    EXPECT_NEAR(q->signal_rtt, 0.99 * 0.03 + 0.01 * 0.2, 1e-9);
    EXPECT_NEAR(q->last_throughput, 5000.0, 1e-6);
    EXPECT_NEAR(q->throughput_avg, 0.9 * 512000 + 0.1 * 5000, 1e-6);
    EXPECT_EQ(q->rtt_updated_instant, start + 1200ms);
  }
  // An accepted pong becomes the base from which the next one's interval and byte gain are taken.
  EXPECT_EQ(state->state.last_pong_timestamp, 1.0);
  EXPECT_EQ(state->state.last_pong_bytes, 5000u);
  // A second pong echoing the same timestamp changes nothing.
  sorvik_utils::log::advance_rate_limit_clock(1h);  // the line is rate-limited: its interval starts afresh
  sorvik_utils::log::ScopedCapture logs;
  // The interval is 1.0 - 1.0 = 0 while the bytes grew by 9000 - 5000 = 4000. A refused pong must
  // leave the base alone as well as the record, hence the check for 5000 below.
  handle(root(2, {{1.0, 0, 0, 9000}, PulseMessageType::Pong}), start + 1500ms);
  EXPECT_EQ(quality->read()->rtt_updated_instant, start + 1200ms);
  EXPECT_EQ(state->state.last_pong_bytes, 5000u);
  EXPECT_EQ(logs.count("Stream pulse interval <= 0.  Skipping network quality update. Pulse internval: 0, delta bytes "
                       "recv: 4000"),
            1u);
  // A pong from ahead of this side's clock gives no sample either.
  handle(root(2, {{9.0, 0, 0, 9000}, PulseMessageType::Pong}), start + 1500ms);
  EXPECT_EQ(quality->read()->rtt_updated_instant, start + 1200ms);
}

TEST_F(RootMessages, OtherRootTypesAreLoggedAndDropped) {
  sorvik_utils::log::ScopedCapture logs;
  const StreamPulseMessage any{{1.0, 0, 0, 0}, PulseMessageType::Ping};
  // Each after its rate limit's interval, so that every line is written.
  auto handle_later = [&](protocol::NetworkMessage m) {
    sorvik_utils::log::advance_rate_limit_clock(1h);
    handle(std::move(m), start);
  };
  // These four types fall through to the unknown-type line; 7 and 8 below are recognised and
  // logged by name.
  for (std::uint8_t type : {0, 3, 6, 9}) handle_later(root(type, any));
  for (std::uint8_t type : {7, 8}) handle_later(root(type, any));
  // One byte short of the 36 that a pulse payload takes. The header says ping, so a payload that
  // decoded would have put a pong in the queue.
  handle(protocol::NetworkMessage::make(Channel::Root, 1, protocol::Bytes(35, 0)), start);  // too short to decode
  EXPECT_FALSE(queue.second.try_recv());
  std::size_t unknown = 0;
  for (const auto& r : logs.records()) {
    if (r.message.starts_with("Stream found an unknown Root message type: ")) ++unknown;
  }
  EXPECT_EQ(unknown, 4u);
  EXPECT_EQ(logs.count("Ignoring unexpected datagram pulse message on stream pulse: DatagramPulsePing"), 1u);
  EXPECT_EQ(logs.count("Ignoring unexpected datagram pulse message on stream pulse: DatagramPulsePong"), 1u);
}

TEST_F(RootMessages, PingCarriesTheClockAndTheReceivedBytes) {
  state->state.bytes_received = 42;
  // 2500 ms after `start` is written as the timestamp 2.5, which the peer's pong will echo.
  auto ping = build_ping_pulse_msg(state, start + 2500ms);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->message.header.msg_type, 1);
  EXPECT_EQ(ping->message.message_payload_len(), 36u);
  EXPECT_EQ(*protocol::decode_stream_pulse(ping->message.message_payload_slice()),
            (StreamPulseMessage{{2.5, 0.0, 0.0, 42}, PulseMessageType::Ping}));
}

}  // namespace
}  // namespace sorvik_net::runtime::stream
