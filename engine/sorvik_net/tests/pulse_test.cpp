// The pulse state machine, the Root handler and the network-quality record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_net/runtime/datagram/pulse.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::runtime::datagram {
namespace {

using namespace std::chrono_literals;
using connectivity::NetworkQuality;
using connectivity::ResolvedAdapterType;
using protocol::Channel;
using protocol::DatagramPulseMessage;
using protocol::PulseMessageType;

// Drives the pulse state machine with hand-made pulses and with times given as offsets from t0.
// Packets go into the sent book first, since an acknowledgement counts only for packets recorded
// there; absorb then turns a pulse into a round-trip time, a throughput and a list of losses. The
// later tests go through the message functions around that state, which answer pings on one
// channel, hand losses to another and write the averages into the shared quality record.
const Instant t0{};

// ts stands for the timestamp of our own ping, in seconds on our pulse clock, as the peer echoes
// it. absorb subtracts it from the time of arrival to get the round trip, so the other quality
// fields can stay zero.
DatagramPulseMessage pong(double ts, std::optional<std::uint32_t> ack, std::vector<protocol::SeqRange> lost = {}) {
  return DatagramPulseMessage{std::nullopt, {ack, std::move(lost)}, {ts, 0, 0, 0}, PulseMessageType::Pong};
}

// Numbering goes on from the last packet in the book and starts at 0 when the book is empty, so
// 101 packets end at number 100. Each packet carries one message whose id is its sequence number
// plus 1000, which lets a test recognise a lost packet by its message.
void send_packets(PulseState& s, std::uint32_t count, std::uint64_t bytes = 100) {
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t seq = s.sent_book.last_seq_number() ? *s.sent_book.last_seq_number() + 1 : 0;
    s.sent_book.add_packet_entry({seq, bytes, {{seq, seq + 1000, Channel::Event, 2}}});
  }
}

TEST(PulseState, RttAndThroughputFromPongs) {
  PulseState s(t0);
  send_packets(s, 101);
  // Arrival at 1.030 s less the echoed 1.0 s gives 0.03 s.
  auto a = s.absorb(pong(1.0, 89), t0 + 1030ms);
  ASSERT_TRUE(a.rtt);
  EXPECT_NEAR(*a.rtt, 0.03, 1e-9);
  EXPECT_EQ(s.peer_recv_ack, 89u);
  // The divisor is the distance between the two echoed stamps, 1.5 - 1.0 = 0.5 s, not the 0.52 s
  // between the arrivals. The end of a lost range is exclusive, so 97 itself counts as received:
  // 900 bytes over 0.5 s is 1800.
  auto b = s.absorb(pong(1.5, 100, {{95, 97}}), t0 + 1550ms);
  ASSERT_TRUE(b.throughput);
  EXPECT_DOUBLE_EQ(*b.throughput, 9 * 100 / 0.5);  // packets 90..100 less 95, 96
}

// After a pong stamped 1.0, a second pong at 2 s on our clock acknowledging five more packets.
TEST(PulseState, EveryFinitePongNotAheadOfOurClockIsARoundTripSample) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double ts;
    std::optional<double> rtt;
    std::optional<double> throughput;
    double last_pong_timestamp;
  };
  // The first pong acknowledges packets 0..3 and the second 4..8, which is 500 new bytes. The
  // stamp 1.5 gives a round trip of 2 - 1.5 = 0.5 s and a throughput of 1000. An equal or older
  // stamp would make the interval zero or negative, so it yields a round trip but no throughput,
  // and last_pong_timestamp stays at 1.0.
  const Case cases[] = {
      {"later", 1.5, 0.5, 5 * 100 / 0.5, 1.5},
      {"duplicate: no interval for throughput", 1.0, 1.0, std::nullopt, 1.0},
      {"reordered: no interval for throughput", 0.5, 1.5, std::nullopt, 1.0},
      {"NaN", nan, std::nullopt, std::nullopt, 1.0},
      {"infinite", inf, std::nullopt, std::nullopt, 1.0},
      {"minus infinite", -inf, std::nullopt, std::nullopt, 1.0},
      {"ahead of our clock", 2.5, std::nullopt, std::nullopt, 1.0},
  };
  for (const auto& c : cases) {
    PulseState s(t0);
    send_packets(s, 10);
    ASSERT_TRUE(s.absorb(pong(1.0, 3), t0 + 1100ms).rtt);
    auto a = s.absorb(pong(c.ts, 8), t0 + 2s);
    EXPECT_EQ(a.rtt.has_value(), c.rtt.has_value()) << c.name;
    if (a.rtt && c.rtt) {
      EXPECT_NEAR(*a.rtt, *c.rtt, 1e-9) << c.name;
    }
    // Exact comparison works because 1.5 - 1.0 has no rounding error in binary; it also checks
    // that both sides are empty together.
    EXPECT_EQ(a.throughput, c.throughput) << c.name;
    EXPECT_EQ(s.last_pong_timestamp, c.last_pong_timestamp) << c.name;
    EXPECT_EQ(s.bytes_received, 9 * 100u) << c.name;  // packets 0..8 confirmed whatever the timestamp
  }
}

// Sequences of the peer's pings and pongs over 100 packets of 100 bytes; each pong's throughput
// sample is the bytes its acknowledgement adds since the last pong over the time between them.
TEST(PulseState, ThroughputCountsFromPongToPongWhateverThePingsAcknowledge) {
  struct Event {
    PulseMessageType type;
    double ts;  // pongs: the echoed timestamp of our ping
    std::optional<std::uint32_t> ack;
    std::optional<double> throughput;
  };
  using enum PulseMessageType;
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  // The first pong has no predecessor, so its interval runs from zero on the pulse clock: packets
  // 0..9 over 1.0 s. With pings in between, the ping acknowledging up to 15 takes in packets
  // 10..15 early, yet the pong at 29 is still credited with 10..29, 2000 bytes. For the repeated
  // stamp, packets 10..19 wait without a sample and join 20..29 in the next one.
  const Case cases[] = {
      {"pongs only", {{Pong, 1.0, 9, 1000 / 1.0}, {Pong, 1.5, 29, 2000 / 0.5}}},
      {"a ping just before the pong acknowledges nearly all",
       {{Pong, 1.0, 9, 1000 / 1.0}, {Ping, 0, 28, std::nullopt}, {Pong, 1.5, 29, 2000 / 0.5}}},
      {"pings between every pong",
       {{Pong, 1.0, 9, 1000 / 1.0},
        {Ping, 0, 15, std::nullopt},
        {Pong, 1.5, 29, 2000 / 0.5},
        {Ping, 0, 40, std::nullopt},
        {Pong, 2.0, 49, 2000 / 0.5}}},
      {"a stale ping does not count bytes twice",
       {{Pong, 1.0, 19, 2000 / 1.0}, {Ping, 0, 5, std::nullopt}, {Pong, 1.5, 29, 1000 / 0.5}}},
      {"a ping without an ack",
       {{Pong, 1.0, 9, 1000 / 1.0}, {Ping, 0, std::nullopt, std::nullopt}, {Pong, 1.5, 29, 2000 / 0.5}}},
      {"a pong without an ack: the next one spans both intervals",
       {{Pong, 1.0, 9, 1000 / 1.0}, {Pong, 1.5, std::nullopt, std::nullopt}, {Pong, 2.0, 29, 2000 / 1.0}}},
      {"a lost pong: the next one spans both intervals",
       {{Pong, 1.0, 9, 1000 / 1.0}, {Pong, 2.0, 49, 4000 / 1.0}}},
      {"a late pong neither samples nor stretches the next interval",
       {{Pong, 1.0, 9, 1000 / 1.0}, {Pong, 1.5, 29, 2000 / 0.5}, {Pong, 1.2, 19, std::nullopt},
        {Pong, 2.0, 39, 1000 / 0.5}}},
      {"a repeated timestamp carries its bytes into the next sample",
       {{Pong, 1.0, 9, 1000 / 1.0}, {Pong, 1.0, 19, std::nullopt}, {Pong, 1.5, 29, 2000 / 0.5}}},
  };
  for (const auto& c : cases) {
    PulseState s(t0);
    send_packets(s, 100);
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const auto& e = c.events[i];
      const DatagramPulseMessage pulse{std::nullopt, {e.ack, {}}, {e.ts, 0, 0, 0}, e.type};
      // The arrival time is the same for each event and later than every stamp in the table, so no
      // pong is dropped as ahead of our clock. The expected figures therefore rest on the echoed
      // stamps alone.
      const auto a = s.absorb(pulse, t0 + 3s);
      EXPECT_EQ(a.throughput, e.throughput) << c.name << ", event " << i;
    }
  }
}

// Both sides' pulse clocks tick in step (the same host, sessions started together): the peer's
// ping leaves 1 ms before our ping reaches it, behind 20 ms of queue. At 1,000 packets of 1,200
// bytes a second the figure must be what the peer received, not the 1 ms after its ping.
TEST(PulseState, ThroughputMatchesTheBytesDeliveredWithPulsesInStep) {
  // Each round puts 50 packets between one pong and the next. Counting only from the peer's ping
  // would credit about one packet, 1200 bytes over 0.05 s or 24,000 a second, instead of 60,000
  // bytes and 1,200,000.
  PulseState s(t0);
  constexpr double kRate = 1000;  // packets a second
  constexpr std::uint64_t kBytes = 1200;
  std::optional<double> last;
  for (int k = 1; k <= 40; ++k) {
    const double sent_at = 0.05 * k;  // our ping, echoed by the pong
    const double reaches_peer = sent_at + 0.020;
    // Fills the book up to the last packet that can have reached the peer by this ping. In the
    // first round that time is 0.07 s, so 70 packets numbered 0..69 are wanted; without them the
    // acknowledgements below would point past what was sent.
    while (s.sent_book.last_seq_number().value_or(0) + 1 < static_cast<std::uint32_t>(reaches_peer * kRate)) {
      send_packets(s, 1, kBytes);
    }
    // The highest number delivered by time t. Numbering starts at 0, hence the minus one: 70
    // packets delivered means an ack of 69.
    const auto acked = [&](double t) { return static_cast<std::uint32_t>(t * kRate) - 1; };
    s.absorb(DatagramPulseMessage{std::nullopt, {acked(reaches_peer - 0.001), {}}, {}, PulseMessageType::Ping},
             t0 + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(reaches_peer)));
    const auto back = t0 + std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::duration<double>(reaches_peer + 0.002));
    const auto a = s.absorb(pong(sent_at, acked(reaches_peer)), back);
    if (a.throughput) last = a.throughput;
  }
  ASSERT_TRUE(last);
  // Truncating a product such as 0.07 * 1000 to an integer can shift a count by one packet. One in
  // 50 is 2 percent, which the 3 percent tolerance covers.
  EXPECT_NEAR(*last, kRate * kBytes, kRate * kBytes * 0.03);
}

TEST(PulseState, AcknowledgementsBeyondWhatWasSentAreIgnored) {
  PulseState s(t0);
  send_packets(s, 5);
  s.absorb(pong(1.0, 3), t0 + 1100ms);
  // Four billion still fits in 32 bits, so such a number can arrive on the wire. The ack is
  // dropped as a whole, but the lost range is still used for the part that overlaps the book.
  auto a = s.absorb(pong(2.0, 4000000000u, {{4, 4000000000u}}), t0 + 2100ms);
  EXPECT_FALSE(a.throughput);
  EXPECT_EQ(s.peer_recv_ack, 3u);  // the bogus ack does not move it
  EXPECT_EQ(a.losses.size(), 1u);  // only packet 4 is still in flight and reported lost
}

TEST(PulseState, LossesDeliveredOnceAndAbsentAckClears) {
  PulseState s(t0);
  send_packets(s, 10);
  // The range 4..5 names packet 4 alone, since its end is exclusive. Pings report losses just as
  // pongs do.
  DatagramPulseMessage ping{std::nullopt, {9, {{4, 5}}}, {}, PulseMessageType::Ping};
  auto a = s.absorb(ping, t0 + 1s);
  ASSERT_EQ(a.losses.size(), 1u);
  EXPECT_EQ(a.losses[0].messages, (LostBatch{{1004, 2, Channel::Event}}));
  // The test itself records the delivery here between the two calls; the same report sent again
  // must then yield nothing, or its consumer would see the loss twice.
  s.loss_book.add_delivered(4);
  EXPECT_TRUE(s.absorb(ping, t0 + 2s).losses.empty());
  // A pulse without an ack resets the stored value 9 to empty instead of leaving the old one in
  // place.
  s.absorb(DatagramPulseMessage{40, {std::nullopt, {}}, {}, PulseMessageType::Ping}, t0 + 3s);
  EXPECT_FALSE(s.peer_recv_ack);
}

TEST(Pulse, PingFixture) {
  auto state = make_pulse_state(t0);
  {
    // The lock is confined to this block because build_ping_pulse_msg below is handed the same
    // state.
    std::lock_guard lock(state->mutex);
    auto& s = state->state;
    // The first packet seen sets the starting point: numbers below 10 are not reported lost, while
    // the jump from 10 to 15 leaves a gap of four.
    ASSERT_TRUE(s.audit_packet(10));
    ASSERT_TRUE(s.audit_packet(15));  // lost: 11..14
    s.peer_recv_ack = 41;
    s.bytes_received = 0x0102;
  }
  auto quality = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  {
    auto q = quality->write();
    q->rtt = 0.25;
    q->signal_rtt = 0.125;
  }
  // The time passed in becomes the timestamp field: 1500 ms after t0 is written as 1.5.
  auto ping = build_ping_pulse_msg(state, quality, t0 + 1500ms);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->message_id, 0u);
  protocol::Bytes wire;
  protocol::write_into(ping->message, wire);
  // The payload length is 5 + 5 + 8 + 8 + 32 + 4 = 62, written as two bytes after the channel and
  // the type. Any new field must change this length as well as the bytes below it.
  const protocol::Bytes expected = {
      0x00, 0x07, 0x3E, 0x00,                          // Root, DatagramPulsePing, 62 payload bytes
      0x01, 0x29, 0x00, 0x00, 0x00,                    // trim_ack_seq_number Some(41)
      0x01, 0x0F, 0x00, 0x00, 0x00,                    // recv_ack_seq_number Some(15)
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // one lost range
      0x0B, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00,  // 11..15
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x3F,  // timestamp 1.5 s on our pulse clock
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0x3F,  // rtt 0.25
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x3F,  // signal_rtt 0.125
      0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // bytes_received
      0x00, 0x00, 0x00, 0x00,                          // Ping
  };
  EXPECT_EQ(wire, expected);
}

TEST(Pulse, HandleRootMessages) {
  auto state = make_pulse_state(t0);
  auto quality = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  auto [pulse_tx, pulse_rx] = sorvik_utils::channel::unbounded<SocketSendEvent>();
  auto [lost_tx, lost_rx] = sorvik_utils::channel::unbounded<LostBatch>();
  // A ping is answered by a pong that returns the ping's quality record unchanged.
  DatagramPulseMessage ping{std::nullopt, {std::nullopt, {}}, {0.25, 0.01, 0.02, 7}, PulseMessageType::Ping};
  auto msg = protocol::NetworkMessage::make(Channel::Root, 7, protocol::encode(ping));
  ASSERT_TRUE(handle_root_msg(std::move(msg), pulse_tx, lost_tx, state, quality, t0 + 1s));
  auto answer = pulse_rx.try_recv();
  ASSERT_TRUE(answer);
  const auto& pong_msg = std::get<SocketSendEvent::Pulse>(answer->value).message.message;
  EXPECT_EQ(pong_msg.header.msg_type, 8);
  auto pong = protocol::decode_datagram_pulse(pong_msg.message_payload_slice());
  ASSERT_TRUE(pong);
  // The ping's sender finds its round trip from the timestamp that comes back, so the answer must
  // carry 0.25 as received and not a reading of this side's clock.
  EXPECT_EQ(pong->network_quality, ping.network_quality);
  // Undecodable, stream and unknown Root messages are logged and dropped; none is an error.
  for (std::uint8_t type : {7, 1, 3}) {
    EXPECT_TRUE(handle_root_msg(protocol::NetworkMessage::make(Channel::Root, type, {1, 2}), pulse_tx, lost_tx, state,
                                quality, t0 + 1s));
  }
  EXPECT_FALSE(pulse_rx.try_recv());
  // A closed loss channel is the one error that reaches the reader.
  {
    // Without packets in the book the report below would match nothing, no loss would be sent, and
    // the closed channel would go unnoticed.
    std::lock_guard lock(state->mutex);
    send_packets(state->state, 3);
  }
  // Assigning an empty receiver destroys the only one, which closes the channel for lost_tx.
  lost_rx = {};
  DatagramPulseMessage lossy{std::nullopt, {2, {{1, 2}}}, {}, PulseMessageType::Ping};
  auto r = handle_root_msg(protocol::NetworkMessage::make(Channel::Root, 7, protocol::encode(lossy)), pulse_tx, lost_tx,
                           state, quality, t0 + 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), PulseError::LossDataConsumerChannelDisconnected);
}

TEST(Pulse, ThePulseTraceLinesAreMadeWhileTracedAndOnlyThen) {
  auto state = make_pulse_state(t0);
  auto quality = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  auto [pulse_tx, pulse_rx] = sorvik_utils::channel::unbounded<SocketSendEvent>();
  auto [lost_tx, lost_rx] = sorvik_utils::channel::unbounded<LostBatch>();
  DatagramPulseMessage ping{std::nullopt, {std::nullopt, {}}, {0.25, 0.01, 0.02, 7}, PulseMessageType::Ping};
  // Sends one ping through the handler and builds one ping of our own under a capture at the given
  // level. The capture lives inside the lambda, so the two runs do not mix their records.
  const auto traced = [&](sorvik_utils::log::Level level) {
    sorvik_utils::log::ScopedCapture capture(level);
    EXPECT_TRUE(handle_root_msg(protocol::NetworkMessage::make(Channel::Root, 7, protocol::encode(ping)), pulse_tx, lost_tx,
                                state, quality, t0 + 1s));
    EXPECT_TRUE(build_ping_pulse_msg(state, quality, t0 + 2s));
    std::vector<std::string> lines;
    for (const auto& r : capture.records())
      if (r.level == sorvik_utils::log::Level::Trace) lines.push_back(r.message);
    return lines;
  };
  const auto lines = traced(sorvik_utils::log::Level::Trace);
  const auto has = [&](std::string_view text) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  // The searched text includes the colour escapes, so changing the colours of this line fails the
  // test too.
  EXPECT_TRUE(has("\x1b[48;5;117m\x1b[38;5;0mPulse::handle_root_msg: DatagramPulsePing\x1b[0m"));
  EXPECT_TRUE(has("PROCESSING \"PING\" - Unpacked recv book lost ranges len: 0"));
  EXPECT_TRUE(has("[UDP] SENDING PONG: Sending Recv book len: 0"));
  EXPECT_TRUE(has("[UDP] PULSE sending: Local Sent Book len: "));
  EXPECT_TRUE(traced(sorvik_utils::log::Level::Debug).empty());
}

TEST(Pulse, ProcessMsgWritesTheQualityRecord) {
  auto state = make_pulse_state(t0);
  auto quality = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::WiFi);
  {
    auto q = quality->write();
    // Zero means no sample yet: the first round trip of 0.03 s then replaces both fields outright.
    // Later ones are blended, rtt by a tenth and signal_rtt by a hundredth: a sample of 0.05 gives
    // 0.03 + 0.1 * 0.02 = 0.032 and 0.03 + 0.01 * 0.02 = 0.0302.
    q->rtt = 0;
    q->signal_rtt = 0;
  }
  auto [lost_tx, lost_rx] = sorvik_utils::channel::unbounded<LostBatch>();
  ASSERT_TRUE(process_msg(pong(1.0, std::nullopt), state, lost_tx, quality, t0 + 1030ms));
  EXPECT_NEAR(quality->read()->rtt, 0.03, 1e-9);
  EXPECT_NEAR(quality->read()->signal_rtt, 0.03, 1e-9);
  ASSERT_TRUE(process_msg(pong(2.0, std::nullopt), state, lost_tx, quality, t0 + 2050ms));
  EXPECT_NEAR(quality->read()->rtt, 0.032, 1e-9);
  EXPECT_NEAR(quality->read()->signal_rtt, 0.0302, 1e-9);
  // A NaN let into a running average would stay there for good, as each later blend would be NaN
  // again.
  ASSERT_TRUE(process_msg(pong(std::numeric_limits<double>::quiet_NaN(), std::nullopt), state, lost_tx, quality,
                          t0 + 3s));
  EXPECT_TRUE(std::isfinite(quality->read()->rtt));
  EXPECT_TRUE(std::isfinite(quality->read()->throughput_avg));
}

TEST(NetworkQualityRecord, DefaultsAveragesAndSnapshot) {
  auto lock = NetworkQuality::default_network_quality_lock(ResolvedAdapterType::USB);
  auto snap = NetworkQuality::data(lock);
  ASSERT_TRUE(snap);
  // The record keeps seconds and the snapshot gives milliseconds: 0.01 s reads as 10.
  EXPECT_DOUBLE_EQ(snap->rtt, 10);
  EXPECT_DOUBLE_EQ(snap->signal_rtt, 30);
  EXPECT_DOUBLE_EQ(snap->throughput, 0.48828125);
  EXPECT_FALSE(snap->metered_throughput);
  EXPECT_FALSE(lock->read()->elapsed_time_since_rtt_update());
  {
    auto q = lock->write();
    // The defaults are not zero, so the first sample is already blended in: rtt goes 0.01, 0.011,
    // 0.0119 and signal_rtt 0.03, 0.0299, 0.029801.
    q->update_rtt(0.02);
    q->update_rtt(0.02);
    EXPECT_NEAR(q->rtt, 0.0119, 1e-12);
    EXPECT_NEAR(q->signal_rtt, 0.029801, 1e-12);
    q->register_atomic_metered_throughput(Channel::Video, std::make_shared<std::atomic<std::uint64_t>>(2097152));
    // The writer is this very thread, so a snapshot that waited for the lock would hang; it comes
    // back empty instead.
    EXPECT_FALSE(NetworkQuality::data(lock));  // a writer holds it
  }
  // The counter is divided by 1,048,576, so 2,097,152 reads as 2.0.
  EXPECT_DOUBLE_EQ(*NetworkQuality::data(lock)->metered_throughput, 2.0);
}

TEST(NetworkQualityRecord, Warnings) {
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Warn);
  NetworkQuality q(ResolvedAdapterType::WiFi);
  // The argument is the new value and q.rtt the old one, here the default 0.01. A rise to 0.9 is
  // 90 times and stays silent; 1.0 reaches 100 times and is logged.
  q.check_rtt_jump(0.9);
  q.check_rtt_jump(1.0);
  EXPECT_EQ(capture.count("Network Quality RTT jumped 100x: 0.0100 -> 1.0000"), 1u);
  q.rtt = 0.1;
  q.check_rtt_high(t0);
  q.rtt = 0.15;
  q.check_rtt_high(t0 + 1s);
  // Repeated warnings are held back for a while: this call comes 0.5 s after the one before it and
  // adds none, while the next, 1.2 s after the first at 0.15, logs the second.
  q.check_rtt_high(t0 + 1500ms);
  q.check_rtt_high(t0 + 2200ms);
  EXPECT_EQ(capture.count("Network quality RTT for `WiFi` considered high: 0.1500"), 2u);
}

}  // namespace
}  // namespace sorvik_net::runtime::datagram
