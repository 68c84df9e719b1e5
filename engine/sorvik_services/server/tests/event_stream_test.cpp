// The acknowledged record stream: the skip rule, the late-copy rule, restarts, refused payloads
// and the acknowledgement.
#include <gtest/gtest.h>

#include "sorvik_services/server/event/event_stream.h"
#include "sorvik_services/shared/event/event.h"

namespace sorvik_services_server::event {
namespace {

using sorvik_net::protocol::Bytes;
using sorvik_services_shared::event::Event;
using sorvik_services_shared::event::EventType;

// A payload: first number, then one slot per given type (identifier = slot number).
Bytes payload(std::uint32_t first, const std::vector<EventType>& types) {
  Bytes out;
  // The first number goes out once, ahead of the records, so five types give 4 + 5 × 40 = 204
  // bytes.
  sorvik_net::protocol::put_u32_le(out, first);
  for (std::size_t i = 0; i < types.size(); ++i) {
    const Event e(first + static_cast<std::uint32_t>(i), types[i]);
    out.insert(out.end(), e.bytes().begin(), e.bytes().end());
  }
  return out;
}

// n records with `last` in the final slot. For n = 0 the vector stays empty, and the check is
// needed because back() on an empty vector is undefined.
std::vector<EventType> run(std::size_t n, EventType last = EventType::EndSentinelType) {
  std::vector<EventType> t(n, EventType::PenDraggedType);
  if (n) t.back() = last;
  return t;
}

// Popping empties the stream, so a call returns just what was taken since the call before.
std::vector<std::uint32_t> take_all(EventStream<Event>& s) {
  std::vector<std::uint32_t> ids;
  while (auto e = s.pop_front()) ids.push_back(e->identifier());
  return ids;
}

TEST(EventStream, TakesOnlyRecordsNotTakenBefore) {
  // The number reached after the gap step: 20 + 3 - 1 = 22. The arithmetic is unsigned, so kE -
  // 1025 wraps round to 4294966293.
  constexpr std::uint32_t kE = 22;
  auto s = EventStream<Event>::with_capacity(1024);
  struct Step {
    const char* name;
    Bytes payload;
    std::vector<std::uint32_t> taken;
    std::uint32_t expected;
  };
  // The steps share one stream, so their order matters. A payload skips expected - first slots:
  // the repeat skips 4 - 0 = 4 and takes slot 4 again, while the next run starts at 4 and skips
  // none. The last two steps sit on either side of the restart rule: a last number of kE - 1024 is
  // still a late copy, one of kE - 1034 counts as a restart and moves the expected number back.
  const std::vector<Step> steps = {
      {"first payload", payload(0, run(5)), {0, 1, 2, 3, 4}, 4},
      {"the same again (its ack was lost)", payload(0, run(5)), {4}, 4},
      {"the next run", payload(4, run(4)), {4, 5, 6, 7}, 7},
      {"a gap: the sender dropped records", payload(20, run(3)), {20, 21, 22}, 22},
      {"a late copy of an older payload", payload(4, run(4)), {}, 22},
      {"a late copy 1,024 below", payload(kE - 1025, run(2)), {}, 22},
      {"a sender that restarted its numbering far below", payload(kE - 1036, run(3)),
       {kE - 1036, kE - 1035, kE - 1034}, kE - 1034},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(s.update_with_payload(step.payload)) << step.name;
    EXPECT_EQ(take_all(s), step.taken) << step.name;
    EXPECT_EQ(s.expected_number(), step.expected) << step.name;
  }
}

TEST(EventStream, EmptyAndRefusedPayloads) {
  auto s = EventStream<Event>::with_capacity(1024);
  ASSERT_TRUE(s.update_with_payload(payload(0, {})));
  // 0 - 1 wraps to the largest 32-bit value, which the acknowledgement below carries as four 0xFF
  // bytes.
  EXPECT_EQ(s.expected_number(), 4294967295u) << "four bytes take nothing and set first - 1";
  auto ack = s.ack_message();
  EXPECT_EQ(ack.message_id, 0u);
  EXPECT_EQ(ack.message.header.channel, sorvik_net::protocol::Channel::Event);
  EXPECT_EQ(ack.message.header.msg_type, 1);
  EXPECT_EQ(Bytes(ack.message.message_payload_slice().begin(), ack.message.message_payload_slice().end()),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

  auto t = EventStream<Event>::with_capacity(1024);
  auto with_rest = payload(0, run(3));
  // Three whole records come first, yet the 7 bytes after them refuse the payload as a whole:
  // len() stays 0.
  with_rest.insert(with_rest.end(), 7, 0);
  EXPECT_FALSE(t.update_with_payload(with_rest));
  // Too short even for the four-byte first number.
  EXPECT_FALSE(t.update_with_payload(Bytes{1, 2, 3}));
  EXPECT_EQ(t.len(), 0u);
  EXPECT_EQ(t.expected_number(), 0u);
}

TEST(EventStream, UnconvertibleSlotsCountForNumbersButNotForTheSkip) {
  auto s = EventStream<Event>::with_capacity(1024);
  ASSERT_TRUE(s.update_with_payload(payload(0, run(3))));
  (void)take_all(s);
  // Slots 0-5 where slot 0 does not convert: skip 2 discards slots 1 and 2, one more than the new
  // ones would lose with a slot count.
  auto p = payload(0, run(6));
  // Past the four-byte first number, byte 4 of slot 0 is its type; 54 is one beyond the last type,
  // Pan3EndedType.
  p[4 + 4] = 54;
  ASSERT_TRUE(s.update_with_payload(p));
  EXPECT_EQ(take_all(s), (std::vector<std::uint32_t>{3, 4, 5}));
  EXPECT_EQ(s.expected_number(), 5u);
}

TEST(EventStream, KeepsOnlyTheNewestRecordsOfItsCapacity) {
  auto s = EventStream<Event>::with_capacity(1024);
  // 4 + 1638 × 40 = 65,524 bytes, the most whole records that fit in a 65,535-byte message. The
  // oldest 614 give way, which leaves 615 to 1638.
  ASSERT_TRUE(s.update_with_payload(payload(1, run(1638))));
  const auto ids = take_all(s);
  ASSERT_EQ(ids.size(), 1024u);
  EXPECT_EQ(ids.front(), 1638u - 1024u + 1u);
  EXPECT_EQ(ids.back(), 1638u);
}

TEST(EventStream, ErrorTexts) {
  EXPECT_EQ(InputServiceError{}.text(), "Unknown error");
  EXPECT_EQ((InputServiceError{InputServiceError::Kind::InvalidMessageType, 7}.text()),
            "Invalid message type was received: 7");
}

}  // namespace
}  // namespace sorvik_services_server::event
