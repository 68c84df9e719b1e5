// The input service thread with the forwarding renderer: taking payloads, forwarding, the cursor
// keys, acknowledgements, refused messages and the ways the thread ends.
#include <gtest/gtest.h>

#include "sorvik_services/server/event/input_service.h"
#include "sorvik_services/server/forward_input.h"
#include "sorvik_services/server/no_op.h"
#include "support/log_capture.h"

namespace sorvik_services_server {
namespace {

using namespace std::chrono_literals;
using sorvik_net::protocol::Bytes;
using sorvik_net::protocol::NetworkMessage;
using sorvik_net::runtime::SocketSendEvent;
using sorvik_services_shared::DatagramEvent;
using sorvik_services_shared::SessionReadyState;
using sorvik_services_shared::SessionSenders;
using sorvik_services_shared::event::Event;
using T = sorvik_services_shared::event::EventType;
namespace ch = sorvik_utils::channel;
constexpr std::string_view kTarget = "sorvik_services_server::event";

// Adds no sentinel of its own; a test that wants one lists it. Numbers run on from first, so two
// types after first = 3 are records 3 and 4.
Bytes payload(std::uint32_t first, const std::vector<T>& types) {
  Bytes out;
  sorvik_net::protocol::put_u32_le(out, first);
  for (std::size_t i = 0; i < types.size(); ++i) {
    const Event e(first + static_cast<std::uint32_t>(i), types[i]);
    out.insert(out.end(), e.bytes().begin(), e.bytes().end());
  }
  return out;
}

struct Fixture {
  // Builds and starts the service in the order it needs: the inbox sender is taken and will_start
  // called before start consumes the configured service. acks is the receiving end of the second
  // sender handed over, where the acknowledgements arrive. Passing false leaves will_start out, to
  // show how the thread ends without it.
  explicit Fixture(bool call_will_start = true) {
    auto [se_tx, se_rx] = ch::unbounded<SocketSendEvent>();
    auto [st_tx, st_rx] = ch::unbounded<SocketSendEvent>();
    auto [dc_tx, dc_rx] = ch::bounded<std::monostate>(1);
    acks = se_rx;
    forward_input::InputForwarderBuilder builder{state};
    auto configured = builder.build();
    EXPECT_EQ(configured.channel(), sorvik_net::protocol::Channel::Event);
    EXPECT_EQ(configured.channel_capacity(), 500u);
    inbox = configured.new_sender();
    if (call_will_start) configured.will_start(ready);
    service = std::move(*std::move(configured).start(SessionSenders{st_tx, se_tx, dc_rx}));
  }
  // The destructor's body runs before the members go, so the service is stopped while the state
  // and the channels still exist. A test that stops the service itself resets the pointer, or stop
  // would run twice.
  ~Fixture() {
    if (service) (void)std::move(*service).stop();
  }
  void send(std::uint8_t type, Bytes body) {
    ASSERT_TRUE(inbox.send(DatagramEvent{DatagramEvent::Message{
        NetworkMessage::make(sorvik_net::protocol::Channel::Event, type, std::move(body))}}));
  }
  // Returns the number in the next acknowledgement, which is the last one the stream has reached,
  // or nullopt when none arrives in time. Acknowledgements queue in order, so one call answers for
  // one accepted payload.
  std::optional<std::uint32_t> ack(std::chrono::milliseconds wait = 5s) {
    auto e = acks.recv_timeout(wait);
    if (!e) return std::nullopt;
    const auto& m = std::get<SocketSendEvent::Service>(e->value).message;
    EXPECT_EQ(m.message.header.msg_type, 1);
    return sorvik_net::protocol::get_u32_le(m.message.message_payload_slice().data());
  }
  // Takes what is waiting and does not block. Call it after ack(): the tests rely on a payload's
  // records being forwarded before its acknowledgement goes out.
  std::vector<std::uint32_t> forwarded() {
    std::vector<std::uint32_t> ids;
    while (auto e = ready.input_events_rx.try_recv()) ids.push_back(e->identifier());
    return ids;
  }

  sorvik_runtime::store::GlobalState state = *sorvik_runtime::store::GlobalState::temporary();
  // Has to be declared before ready, which refers into it.
  std::pair<SessionReadyState, ch::Receiver<sorvik_services_shared::ServerServiceEvent>> made = SessionReadyState::make(nullptr);
  SessionReadyState& ready = made.first;
  ch::Sender<DatagramEvent> inbox;
  ch::Receiver<SocketSendEvent> acks;
  std::unique_ptr<sorvik_services_shared::DynamicOnceService> service;
};

TEST(InputService, ForwardsNewRecordsInOrderAndAcknowledgesEveryPayload) {
  Fixture f;
  f.send(2, payload(0, {T::PenDownType, T::PenDraggedType, T::PenUpType, T::EndSentinelType}));
  EXPECT_EQ(f.ack(), 3u);
  EXPECT_EQ(f.forwarded(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  // The stream has reached 3, so 3 - 0 = 3 slots are skipped and slot 3 alone is taken again.
  f.send(2, payload(0, {T::PenDownType, T::PenDraggedType, T::PenUpType, T::EndSentinelType}));
  EXPECT_EQ(f.ack(), 3u);
  EXPECT_EQ(f.forwarded(), (std::vector<std::uint32_t>{3})) << "a repeated payload renders only its last slot again";
  // Starts at the number last acknowledged, so nothing is skipped and record 3 is forwarded once
  // more, ahead of 4.
  f.send(2, payload(3, {T::KeyType, T::EndSentinelType}));
  EXPECT_EQ(f.ack(), 4u);
  EXPECT_EQ(f.forwarded(), (std::vector<std::uint32_t>{3, 4}));
  // A late copy of the first payload: nothing again, acknowledged unchanged.
  f.send(2, payload(0, {T::PenDownType, T::PenDraggedType, T::PenUpType}));
  EXPECT_EQ(f.ack(), 4u);
  EXPECT_TRUE(f.forwarded().empty());
}

TEST(InputService, PenDownAndUpSetAndClearTheCursorKeyWhileHidingIsEnabled) {
  Fixture f;
  f.state.drawing.set_hide_cursor_enabled(true);
  f.send(2, payload(0, {T::PenDownType}));
  ASSERT_TRUE(f.ack());
  EXPECT_TRUE(f.state.drawing.should_hide_cursor());
  // Lifting the eraser clears the key as well, although it was a pen that set it.
  f.send(2, payload(1, {T::EraserUpType}));
  ASSERT_TRUE(f.ack());
  EXPECT_FALSE(f.state.drawing.should_hide_cursor());
  // With hiding turned off, the same pen-down record leaves should_hide_cursor() false.
  f.state.drawing.set_hide_cursor_enabled(false);
  f.send(2, payload(2, {T::PenDownType}));
  ASSERT_TRUE(f.ack());
  EXPECT_FALSE(f.state.drawing.should_hide_cursor());
}

TEST(InputService, RefusedMessagesAreLoggedAndNotAcknowledged) {
  sorvik_net::test::LogCapture logs;
  // Some log lines are rate-limited. Moving the clock on by an hour keeps an earlier test from
  // having used up the lines counted below.
  sorvik_utils::log::advance_rate_limit_clock(1h);
  Fixture f;
  // Type 1 is the type of the service's own acknowledgements; one that comes in is logged at debug
  // level and not answered.
  f.send(1, Bytes{0, 0, 0, 0});
  f.send(7, Bytes{1});
  auto rest = payload(0, {T::PenDownType, T::PenDownType, T::PenDownType});
  rest.insert(rest.end(), 7, 0);
  f.send(2, rest);
  f.send(2, payload(0, {T::EndSentinelType}));
  // Acknowledgements keep their order, so a first one of 0 proves that the three messages before
  // had none. It also shows that the refused payload left the stream alone: had its records 0 to 2
  // counted, this payload would be a late copy and forward nothing.
  EXPECT_EQ(f.ack(), 0u) << "only the good payload is acknowledged";
  EXPECT_EQ(f.forwarded(), std::vector<std::uint32_t>{0});
  EXPECT_EQ(logs.count_starting(kTarget, "DEBUG Input service got ACK from client"), 1u);
  EXPECT_EQ(logs.count_starting(kTarget, "ERROR Input service Unexpected event msg_type: Invalid message type was received: 7"), 1u);
  EXPECT_EQ(logs.count_starting("sorvik_services_server::event::event_stream", "ERROR Invalid payload, has 7 extra bytes, ignoring"), 1u);
}

// An application that renders nothing for a while: what it cannot take is dropped (one line now
// and then), every payload is still acknowledged at once, and the service still stops.
TEST(InputService, AnApplicationFarBehindCostsRecordsButNeverTheAcknowledgementsOrTheStop) {
  sorvik_net::test::LogCapture logs;
  sorvik_utils::log::advance_rate_limit_clock(1h);
  Fixture f;
  // 12 × 100 = 1,200 records against room for 1,024: the channel fills during the eleventh payload
  // and 176 records are dropped. The acknowledgements still go up by 100 a time, from 99 to 1199.
  constexpr std::uint32_t kPayloads = 12, kPerPayload = 100;
  for (std::uint32_t p = 0; p < kPayloads; ++p) {
    f.send(2, payload(p * kPerPayload, std::vector<T>(kPerPayload, T::MouseMovedType)));
    EXPECT_EQ(f.ack(2s), (p + 1) * kPerPayload - 1) << "payload " << p;
  }
  const auto forwarded = f.forwarded();
  ASSERT_EQ(forwarded.size(), sorvik_services_shared::kInputEventCapacity);
  // The records kept are the oldest, 0 to 1023: a full channel turns away the newcomer and does
  // not make room for it.
  for (std::uint32_t i = 0; i < forwarded.size(); ++i) EXPECT_EQ(forwarded[i], i);
  EXPECT_EQ(logs.count_starting("sorvik_services_shared::event", "WARN Input record dropped: the application has 1024 waiting"), 1u);
  (void)std::move(*f.service).stop();
  f.service.reset();
}

TEST(InputService, ForwardingAfterTheApplicationLeftStillAcknowledges) {
  sorvik_net::test::LogCapture logs;
  Fixture f;
  // Dropping the receiver plays the application leaving. Both records then fail to forward and log
  // a line each, yet the payload counts as taken and is acknowledged with 1.
  f.ready.input_events_rx = {};
  f.send(2, payload(0, {T::PenDownType, T::EndSentinelType}));
  EXPECT_EQ(f.ack(), 1u);
  EXPECT_EQ(logs.count_starting(kTarget, "ERROR Error rendering event: failed to forward to main renderer"), 2u);
}

TEST(InputService, EndsWhenItsChannelClosesAndStopThenOnlyWarns) {
  sorvik_net::test::LogCapture logs;
  Fixture f;
  // The fixture holds the sender, so assigning an empty one closes the channel and the thread ends
  // by itself. The wait that follows matters: stop logs its warning because the thread is already
  // gone.
  f.inbox = {};
  ASSERT_TRUE(logs.wait_for(kTarget, "Input service Error receiving on input UDP: "));
  (void)std::move(*f.service).stop();
  f.service.reset();
  EXPECT_EQ(logs.count_starting(kTarget, "WARN failed to send Stop cmd to the Input Service: "), 1u);
}

TEST(InputService, StopEndsTheThreadAndAStartWithoutWillStartEndsAtOnce) {
  sorvik_net::test::LogCapture logs;
  {
    Fixture f;
    (void)std::move(*f.service).stop();
    f.service.reset();
    EXPECT_EQ(logs.count_starting(kTarget, "INFO Stopping input service"), 1u);
  }
  {
    // The thread logs its message and ends; the fixture's destructor still calls stop on the
    // service afterwards.
    Fixture f(false);
    ASSERT_TRUE(logs.wait_for(kTarget, "will_start should have set this"));
  }
}

TEST(InputService, CrashTestPayload) {
  const auto bytes = event::debug_create_crash_event();
  // The four-byte first number and two records of 40 bytes.
  ASSERT_EQ(bytes.size(), 84u);
  EXPECT_EQ(sorvik_net::protocol::get_u32_le(bytes.data()), 0u);
  auto crash = Event::try_from(std::span(bytes).subspan(4, 40));
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->identifier(), 1234u);
  EXPECT_EQ(crash->event_type(), T::PerformActionType);
  EXPECT_EQ(crash->action().action_type, 1u);
  auto sentinel = Event::try_from(std::span(bytes).subspan(44, 40));
  EXPECT_EQ(sentinel->identifier(), 1235u);
  EXPECT_EQ(sentinel->event_type(), T::EndSentinelType);
  // The seven bytes that are not zero: D2 04 for 1234, type 46 and action 1 in the first record,
  // then D3 04 for 1235 and type 47 in the second.
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0) + 7, 84) << "zero elsewhere";
}

TEST(NoOpService, StartsNothingAndStops) {
  no_op::ConfiguredNoOpService configured;
  // Empty senders are enough, as start does nothing with them but drop them.
  auto running = std::move(configured).start({});
  ASSERT_TRUE(running);
  EXPECT_TRUE(std::move(**running).stop());
}

}  // namespace
}  // namespace sorvik_services_server
