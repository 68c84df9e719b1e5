// The message exports: header records, the payload address, lent buffers, logging and releases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sorvik/message.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_ffi/shared/tests/session_fixture.h"
#include "sorvik_utils/log.h"

namespace {

using namespace sorvik_ffi_shared::testing;
using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;


// The message moves into a heap handle of the kind the exports take. The caller owns it and ends
// with sorvik_message_free, which also releases the payload.
sorvik_message_t* boxed(NetworkMessage m) { return new sorvik_message_t{std::move(m)}; }

// The header is compared as raw bytes rather than by field, so a change in field order, width or
// byte order fails here. A length of 0x0102 must come out as 0x02 then 0x01.
TEST(MessageHeader, RecordLayoutAndValues) {
  struct Case {
    const char* name;
    Channel channel;
    std::uint8_t type;
    std::size_t len;
    // Expected record: channel value, message type, then the payload length with its low byte
    // first.
    std::uint8_t bytes[4];
  };
  const std::vector<Case> cases = {
      {"empty", Channel::Event, 3, 0, {4, 3, 0x00, 0x00}},
      {"little-endian length", Channel::AppSpecificStateSync, 200, 0x0102, {11, 200, 0x02, 0x01}},
      {"largest", Channel::Video, 1, 65535, {5, 1, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sorvik_message_t* message = boxed(NetworkMessage::make(c.channel, c.type, Bytes(c.len, 0xAB)));
    sorvik_message_header_t* header = nullptr;
    ASSERT_EQ(take(sorvik_message_get_header(message, &header)), kOk);
    std::uint8_t raw[4];
    std::memcpy(raw, header, 4);
    EXPECT_EQ(std::vector<std::uint8_t>(raw, raw + 4), std::vector<std::uint8_t>(c.bytes, c.bytes + 4));
    const std::uint8_t* payload = nullptr;
    ASSERT_EQ(take(sorvik_message_get_payload(message, &payload)), kOk);
    // An empty message must still give a non-null payload address.
    EXPECT_NE(payload, nullptr);
    // With a length of 0 the index c.len - 1 would wrap round to the largest size_t, so the last
    // byte is read for non-empty payloads alone. For 65535 bytes it is index 65534.
    if (c.len > 0) {
      EXPECT_EQ(payload[c.len - 1], 0xAB);
    }
    sorvik_message_header_free(header);
    sorvik_message_free(message);
  }
}

// Headers are copies: either may go first, before or after the message.
TEST(MessageHeader, TwoRecordsOfOneMessageAreIndependent) {
  sorvik_message_t* message = boxed(NetworkMessage::make(Channel::Icon, 2, {1, 2, 3}));
  sorvik_message_header_t* first = nullptr;
  sorvik_message_header_t* second = nullptr;
  ASSERT_EQ(take(sorvik_message_get_header(message, &first)), kOk);
  ASSERT_EQ(take(sorvik_message_get_header(message, &second)), kOk);
  EXPECT_NE(first, second);
  EXPECT_EQ(std::memcmp(first, second, sizeof *first), 0);
  // The second header and the message go first, then `first` is still read. A header that pointed
  // into the message would be a use after free at that point.
  sorvik_message_header_free(second);
  sorvik_message_free(message);
  // 8 is the value of Channel::Icon, and 3 is the number of payload bytes.
  EXPECT_EQ(first->channel, 8);
  EXPECT_EQ(first->payload_len, 3);
  sorvik_message_header_free(first);
}

TEST(MessagePayload, ALentBufferIsViewedInPlaceAndReturnedOnceAtFree) {
  // The counter is shared because the buffer's owner moves into the message and is destroyed
  // there, while the test still has to read the count.
  auto releases = std::make_shared<std::atomic<int>>(0);
  auto foreign = std::make_unique<CountedForeign>(Bytes{9, 8, 7}, releases);
  // The address has to be taken before the move below, which leaves `foreign` null.
  const std::uint8_t* lent = foreign->data().data();
  sorvik_message_t* message = boxed(NetworkMessage::make_foreign(Channel::Video, 1, std::move(foreign)));
  const std::uint8_t* payload = nullptr;
  ASSERT_EQ(take(sorvik_message_get_payload(message, &payload)), kOk);
  EXPECT_EQ(payload, lent);
  sorvik_message_header_t* header = nullptr;
  ASSERT_EQ(take(sorvik_message_get_header(message, &header)), kOk);
  sorvik_message_header_free(header);
  sorvik_message_log(message);
  // Reading the payload, taking a header and logging must not give the buffer back; that happens
  // when the message is freed.
  EXPECT_EQ(releases->load(), 0);
  sorvik_message_free(message);
  EXPECT_EQ(releases->load(), 1);
}

TEST(MessageArguments, NullsAreNamedAndOutArgumentsKept) {
  sorvik_message_t* message = boxed(NetworkMessage::make(Channel::Event, 1, {1}));
  // These addresses are never dereferenced. They are non-null marks that show whether a refused
  // call wrote to its out argument.
  auto* header_slot = reinterpret_cast<sorvik_message_header_t*>(0x10);
  auto* bytes_slot = reinterpret_cast<const std::uint8_t*>(0x20);
  ScopedCapture log;
  EXPECT_EQ(take(sorvik_message_get_header(nullptr, &header_slot)), kNull);
  EXPECT_EQ(take(sorvik_message_get_header(message, nullptr)), kNull);
  EXPECT_EQ(take(sorvik_message_get_payload(nullptr, &bytes_slot)), kNull);
  EXPECT_EQ(take(sorvik_message_get_payload(message, nullptr)), kNull);
  sorvik_message_log(nullptr);
  sorvik_message_free(nullptr);
  sorvik_message_header_free(nullptr);
  // Seven calls give five lines: the four getters and the log call each report the null argument,
  // while the two releases accept null silently.
  EXPECT_EQ(session_lines(log), (std::vector<std::string>{"ERROR Invalid message argument", "ERROR Invalid header argument",
                                                  "ERROR Invalid message argument", "ERROR Invalid bytes argument",
                                                  "ERROR Invalid message argument"}));
  EXPECT_EQ(header_slot, reinterpret_cast<sorvik_message_header_t*>(0x10));
  EXPECT_EQ(bytes_slot, reinterpret_cast<const std::uint8_t*>(0x20));
  sorvik_message_free(message);
}

TEST(MessageLog, WritesTheDescriptionAtInfo) {
  // The reference stays behind to supply the expected text, because the handle takes its own
  // clone.
  const NetworkMessage reference = NetworkMessage::make(Channel::StateSync, 12, {1, 2, 3, 4, 5, 6, 7});
  sorvik_message_t* message = boxed(reference.clone());
  ScopedCapture log;
  sorvik_message_log(message);
  const auto got = session_lines(log);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "INFO " + reference.display());
  // The comparison above uses display() on both sides and would follow any change in it, so these
  // two searches pin parts of the wording itself.
  EXPECT_NE(got[0].find("\n\tChannel: StateSync"), std::string::npos);
  EXPECT_NE(got[0].find("\n\tActual Payload Len: 7"), std::string::npos);
  sorvik_message_free(message);
}

}  // namespace
