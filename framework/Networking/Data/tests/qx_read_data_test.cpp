/*
 * Exercises QXReadData, a cursor over raw bytes, from header parsing and frame walking to bounded
 * typed reads, packet ordering, copying, JSON and wrapped engine messages. Buffers are mostly
 * small literal byte vectors, so the expected offsets and lengths can be counted by hand. Where a
 * read is refused, the tests check both the value handed back and the log line, taken from a
 * ScopedCapture that is opened before the call under test. The engine cases go through FakeEngine,
 * whose static results and counters are set again before each case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Networking/Data/qx_data.h"
#include "platform/foundation/qx_error.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/log_reset.h"

namespace qx_read_data_test {

using namespace framework::networking::data;
namespace log = sorvik_utils::log;
using Bytes = std::vector<std::uint8_t>;

// The view points straight into the vector, so the vector must outlive it and must not reallocate
// while the view is in use. That is why the tests bind each vector to a name instead of passing a
// temporary.
std::shared_ptr<QXReadData> over(Bytes& bytes) {
  return QXReadData::readDataWithBytesNoCopy(bytes.data(), bytes.size(), false);
}

// Each row goes through the static getMessageInfo first and then through parseMessage on a view of
// the same bytes, so both routes have to agree. A frame is one byte of channel, one of type, two
// of little-endian payload length, then the payload.
TEST(QXReadData, HeaderParsing) {
  struct Case {
    const char* name;
    Bytes bytes;
    bool parsed;
    std::uint16_t declared, present;
    // Worked from the "more follows" row: 4 header bytes and 2 declared bytes end at offset 6, and
    // 9 - 6 leaves 3 bytes for the next message. When the payload reaches the end exactly, or
    // falls short of its declared length, there is no next.
    std::uint64_t next_offset, next_length;  // offset 0: no next
    // A shortfall alone does not make a segment head. The first two shortfall rows both declare 10
    // bytes, but only the one on channel 1 counts as a head.
    bool segment_head;
  };
  const std::vector<Case> cases = {
      {"3 bytes", {1, 2, 3}, false, 0, 0, 0, 0, false},
      {"segment head: 10 declared, 4 present", {0x01, 0x05, 0x0A, 0x00, 1, 2, 3, 4}, true, 10, 4, 0, 0, true},
      {"same shortfall off channel 1", {0x02, 0x05, 0x0A, 0x00, 1, 2}, true, 10, 2, 0, 0, false},
      {"exact", {3, 1, 2, 0, 'a', 'b'}, true, 2, 2, 0, 0, false},
      {"more follows", {3, 1, 2, 0, 'a', 'b', 9, 9, 9}, true, 2, 2, 6, 3, false},
      {"header only", {3, 1, 0, 0}, true, 0, 0, 0, 0, false},
  };
  // Taken by value because over() needs a mutable vector and the table is const. Pointer checks
  // below therefore compare against this copy's storage.
  for (auto c : cases) {
    QXMessageInfo info;
    // A non-zero index shows that parsing leaves the field alone; numbering messages is left to
    // the walk in nextMessage.
    info.index = 42;
    EXPECT_EQ(QXReadData::getMessageInfo(&info, c.bytes.data(), c.bytes.size()), c.parsed) << c.name;
    if (!c.parsed) {
      EXPECT_EQ(info.payload, nullptr) << c.name;
      continue;
    }
    EXPECT_EQ(info.index, 42u) << c.name;
    EXPECT_EQ(info.payloadHeaderLength, c.declared) << c.name;
    EXPECT_EQ(info.payloadLength, c.present) << c.name;
    EXPECT_EQ(info.payload, c.bytes.data() + 4) << c.name;
    EXPECT_EQ(info.next, c.next_offset == 0 ? nullptr : c.bytes.data() + c.next_offset) << c.name;
    EXPECT_EQ(info.nextLength, c.next_length) << c.name;
    auto data = over(c.bytes);
    ASSERT_TRUE(data->parseMessage()) << c.name;
    EXPECT_EQ(data->isSegmentHead(), c.segment_head) << c.name;
    EXPECT_EQ(data->length(), c.present) << c.name;
  }
}

// The 13 bytes split into a frame of 4 + 2, a frame of 4 + 1 and 2 stray bytes. Two bytes cannot
// hold a 4-byte header, so the walk ends there with a null result and two log lines.
TEST(QXReadData, WalkingTwoFramesAndStrayBytes) {
  Bytes bytes = {4, 1, 2, 0, 'a', 'b', 5, 2, 1, 0, 'c', 0xEE, 0xEF};
  auto first = over(bytes);
  log::ScopedCapture capture;
  ASSERT_TRUE(first->parseMessage());
  EXPECT_EQ(first->messageInfo().index, 0u);
  EXPECT_EQ(first->data(), (Bytes{'a', 'b'}));
  auto second = first->nextMessage();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->messageInfo().index, 1u);
  EXPECT_EQ(second->messageInfo().channel, 5);
  EXPECT_EQ(second->data(), (Bytes{'c'}));
  // The second message names the first as its storage object, which ties it to the view it was
  // reached from.
  EXPECT_EQ(second->storageDataObject(), first);
  EXPECT_TRUE(capture.records().empty());
  EXPECT_EQ(second->nextMessage(), nullptr);
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_EQ(capture.records()[0].message, "We have some data next, but is not large enough for message");
  EXPECT_EQ(capture.records()[1].message, "_messageInfo.nextLength:2 < QXMessageHeaderLength:4");
  // A message with nothing after it ends the walk quietly.
  Bytes single = {4, 1, 1, 0, 'x'};
  auto only = over(single);
  ASSERT_TRUE(only->parseMessage());
  EXPECT_EQ(only->nextMessage(), nullptr);
  // The capture has been open since the first walk, so an unchanged count of 2 proves that the
  // clean ending logged nothing.
  EXPECT_EQ(capture.records().size(), 2u);
  // Too short to parse.
  Bytes tiny = {1, 2};
  EXPECT_FALSE(over(tiny)->parseMessage());
  EXPECT_EQ(capture.count("Failed to read message header"), 1u);
}

// The outer frame declares 6 payload bytes, which are themselves a whole frame: channel 7, type 8,
// length 2, then "hi". The trailing 0xAA lies outside that payload, so the child must see nothing
// after itself even though the outer buffer goes on.
TEST(QXReadData, ChildMessageReadsAFrameInsideAPayload) {
  Bytes bytes = {0, 3, 6, 0, 7, 8, 2, 0, 'h', 'i', 0xAA};
  auto outer = over(bytes);
  ASSERT_TRUE(outer->parseMessage());
  auto child = outer->childMessage();
  EXPECT_EQ(child->messageInfo().channel, 7);
  EXPECT_EQ(child->messageInfo().type, 8);
  EXPECT_EQ(child->data(), (Bytes{'h', 'i'}));
  EXPECT_EQ(child->messageInfo().next, nullptr);
}

// Every row offers fewer bytes than its type needs. The read must then give the preset, which is
// the type's largest value for integers and -1 for floating point, log once and consume nothing. A
// preset can also be a genuine value, so the result alone does not tell a caller that a read
// failed.
TEST(QXReadData, BoundedReadsReturnPresetsAndStay) {
  struct Case {
    const char* name;
    std::size_t available;
    std::function<bool(QXReadData&)> read_gives_preset;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"uint8_t", 0, [](QXReadData& d) { return d.consume8() == 255; }, "Failed to consume uint8_t"},
      {"uint16_t", 1, [](QXReadData& d) { return d.consume16() == 65535; }, "Failed to consume uint16_t"},
      {"uint32_t", 2, [](QXReadData& d) { return d.consume32() == 4294967295u; }, "Failed to consume uint32_t"},
      {"uint64_t", 7, [](QXReadData& d) { return d.consume64() == UINT64_MAX; }, "Failed to consume uint64_t"},
      {"float", 3, [](QXReadData& d) { return d.consumeFloat() == -1.0f; }, "Failed to consume float"},
      {"double", 7, [](QXReadData& d) { return d.consumeDouble() == -1.0; }, "Failed to consume double"},
  };
  for (const auto& c : cases) {
    Bytes bytes(c.available, 0x11);
    auto data = over(bytes);
    log::ScopedCapture capture;
    EXPECT_TRUE(c.read_gives_preset(*data)) << c.name;
    EXPECT_EQ(capture.count(c.line), 1u) << c.name;
    EXPECT_EQ(data->length(), c.available) << c.name;
  }
  Bytes two = {1, 2};
  auto data = over(two);
  log::ScopedCapture capture;
  EXPECT_EQ(data->consumeBytes(3), nullptr);
  EXPECT_EQ(capture.count("consuming data out of memory boundaries"), 1u);
  std::uint8_t target[3] = {9, 9, 9};
  // The last argument decides whether a copy also consumes. The refused copy leaves the target
  // untouched, and the later copy with false succeeds while the length stays 2, so consumeBytes(2)
  // still starts at the first byte.
  EXPECT_EQ(data->copyBytes(3, target, true), nullptr);
  EXPECT_EQ(target[0], 9);
  EXPECT_EQ(data->copyBytes(2, target, false), target);
  EXPECT_EQ(data->length(), 2u);
  EXPECT_EQ(data->consumeBytes(2), two.data());
  EXPECT_EQ(data->length(), 0u);
}

// The integers take 1 + 2 + 4 + 8 = 15 bytes, which is why the float is placed at 15 and the
// double at 19. Reading back to back puts every multi-byte value at an offset that is not a
// multiple of its size, so the reads have to cope with unaligned data.
TEST(QXReadData, TypedReadsAreLittleEndian) {
  Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
  const float f = 1.5f;
  const double d = -2.25;
  bytes.resize(bytes.size() + 12);
  std::memcpy(bytes.data() + 15, &f, 4);
  std::memcpy(bytes.data() + 19, &d, 8);
  auto data = over(bytes);
  EXPECT_EQ(data->consume8(), 0x01);
  EXPECT_EQ(data->consume16(), 0x0302);
  EXPECT_EQ(data->consume32(), 0x07060504u);
  EXPECT_EQ(data->consume64(), 0x0F0E0D0C0B0A0908u);
  EXPECT_EQ(data->consumeFloat(), 1.5f);
  EXPECT_EQ(data->consumeDouble(), -2.25);
  EXPECT_EQ(data->length(), 0u);
}

// A packet starts with a 4-byte little-endian sequence number and the rest is its data, so 4 bytes
// alone still parse and 3 do not. Comparison is a plain signed 64-bit difference with no
// wraparound: 5 against 4294967295 gives -4294967290, not a small positive distance.
TEST(QXReadData, PacketsOrderBySequenceNumber) {
  Bytes a = {0x05, 0x00, 0x00, 0x00, 'x'};
  Bytes b = {0xFF, 0xFF, 0xFF, 0xFF};
  auto first = over(a), second = over(b);
  ASSERT_TRUE(first->parsePacket());
  ASSERT_TRUE(second->parsePacket());
  EXPECT_EQ(first->packetInfo().sequenceNumber, 5u);
  EXPECT_EQ(first->data(), (Bytes{'x'}));
  EXPECT_EQ(first->compareToPacket(*second), 5 - 4294967295LL);
  EXPECT_EQ(second->compareToPacket(*first), 4294967290LL);
  Bytes short_packet = {1, 2, 3};
  EXPECT_FALSE(over(short_packet)->parsePacket());
}

// A reusable buffer starts without memory. Until it is pointed at some, bytes() gives null and
// length() gives 0, each refusal leaving a log line, and the description says the memory is
// invalid.
TEST(QXReadData, ReusableBufferRefusesUntilPointed) {
  auto data = QXReadData::reusableReadData();
  log::ScopedCapture capture;
  EXPECT_EQ(data->bytes(), nullptr);
  EXPECT_EQ(data->length(), 0u);
  EXPECT_EQ(capture.count("Invalid memory, will return 0"), 1u);
  std::size_t invalid_for = 0;
  for (const auto& r : capture.records()) invalid_for += r.message.starts_with("Invalid memory for <QXReadData:");
  EXPECT_EQ(invalid_for, 1u);
  EXPECT_NE(data->description().find(" invalid memory pk#:0 ch:0 type:0 reusable>"), std::string::npos)
      << data->description();
  Bytes bytes = {'p', 'q'};
  // The three trailing numbers are the packet number, channel and type, as the description below
  // shows. The payload length follows from the byte count, here 2.
  data->reuseWithBytes(bytes.data(), bytes.size(), 12, 3, 4);
  EXPECT_EQ(data->data(), (Bytes{'p', 'q'}));
  EXPECT_EQ(data->packetInfo().sequenceNumber, 12u);
  EXPECT_EQ(data->messageInfo().payloadLength, 2u);
  EXPECT_NE(data->description().find(" len:2 pk#:12 ch:3 type:4 reusable>"), std::string::npos)
      << data->description();
  // A buffer that is not reusable says so, and is re-pointed all the same.
  auto fixed = over(bytes);
  fixed->reuseWithBytes(bytes.data() + 1, 1);
  EXPECT_EQ(fixed->data(), (Bytes{'q'}));
  EXPECT_TRUE(capture.records().back().message.ends_with(". QXReadData is not reusable"));
}

TEST(QXReadData, CopyPointsIntoItsOwnBytes) {
  Bytes bytes = {4, 1, 2, 0, 'a', 'b', 5, 2, 1, 0, 'c'};
  auto source = over(bytes);
  ASSERT_TRUE(source->parseMessage());
  // The view ends at its payload; a copy of a buffer still over the whole frame keeps `next` too.
  auto whole = over(bytes);
  // The info is filled in by hand because parseMessage would narrow the view to the payload. The
  // view thus still covers all 11 bytes while its info points at the payload at 4 and the next
  // frame at 6, leaving 11 - 6 = 5 bytes.
  QXMessageInfo info;
  QXReadData::getMessageInfo(&info, bytes.data(), bytes.size());
  whole->_messageInfo = info;
  auto copied = whole->copy();
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->data(), bytes);
  // The copy must shift its stored pointers into its own storage at the same offsets. Pointers
  // carried over unchanged would still refer to the source vector, which is overwritten below.
  EXPECT_EQ(copied->messageInfo().payload, copied->bytes() + 4);
  EXPECT_EQ(copied->messageInfo().next, copied->bytes() + 6);
  EXPECT_EQ(copied->messageInfo().nextLength, 5u);
  bytes.assign(bytes.size(), 0);  // the copy no longer depends on the source
  EXPECT_EQ(copied->messageInfo().payload[0], 'a');
  auto second = copied->nextMessage();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->data(), (Bytes{'c'}));
}

// Valid JSON gives the same value through both readers. On malformed text both return nullopt, but
// json() stays silent while propertyList() logs, so the capture must still be empty between the
// two calls.
TEST(QXReadData, JsonAndPropertyList) {
  const std::string text = R"({"a":[1,null],"b":"x"})";
  auto data = QXReadData::readDataWithBytes(text.data(), text.size());
  ASSERT_TRUE(data->json().has_value());
  EXPECT_EQ(data->propertyList(), data->json());
  log::ScopedCapture capture;
  const std::string bad = "{nope";
  auto broken = QXReadData::readDataWithBytes(bad.data(), bad.size());
  EXPECT_EQ(broken->json(), std::nullopt);
  EXPECT_TRUE(capture.records().empty());
  EXPECT_EQ(broken->propertyList(), std::nullopt);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_TRUE(capture.records()[0].message.starts_with("Failed to read plist: "));
}

TEST(QXReadData, AnUnreadablePropertyListIsLoggedOnceAMinute) {
  log::reset_rate_limits();  // the line an earlier test wrote would hide this one's first
  log::ScopedCapture capture;
  const std::string bad = "{nope";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(QXReadData::readDataWithBytes(bad.data(), bad.size())->propertyList(), std::nullopt);
  }
  ASSERT_EQ(capture.records().size(), 1u);
  // Moving the limiter's clock 61 seconds on ends the one-minute window without waiting. Of the
  // three failures above one was written and two were held back, and the fourth line reports those
  // two.
  log::advance_rate_limit_clock(std::chrono::seconds(61));
  EXPECT_EQ(QXReadData::readDataWithBytes(bad.data(), bad.size())->propertyList(), std::nullopt);
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_TRUE(capture.records()[1].message.starts_with("Failed to read plist: "));
  EXPECT_TRUE(capture.records()[1].message.ends_with(" (2 more like this dropped)")) << capture.records()[1].message;
}

// A fake engine message: the functions read it from a static table.
struct FakeEngine {
  static inline SorvikResult header_result{0, nullptr};
  static inline SorvikResult payload_result{0, nullptr};
  static inline int messages_freed = 0, headers_freed = 0;
  static inline Bytes payload;
  static inline sorvik_message_header_t header{};

  static SorvikResult get_header(const sorvik_message_t*, sorvik_message_header_t** out) {
    // An out-parameter is written only on success. The header is allocated afresh for each call
    // because header_free deletes it, and headers_freed counts those deletions.
    if (header_result.code == 0) *out = new sorvik_message_header_t(header);
    return take(header_result);
  }
  static SorvikResult get_payload(const sorvik_message_t*, const std::uint8_t** out) {
    if (payload_result.code == 0) *out = payload.data();
    return take(payload_result);
  }
  static void header_free(sorvik_message_header_t* h) {
    ++headers_freed;
    delete h;
  }
  static void message_free(sorvik_message_t*) { ++messages_freed; }
  // A result's message is owned by whoever receives it: hand out a fresh copy each time.
  static SorvikResult take(SorvikResult r) { return {r.code, r.msg == nullptr ? nullptr : strdup(r.msg)}; }
  static QXReadDataMessageFunctions functions() { return {&get_header, &get_payload, &header_free, &message_free}; }
};

TEST(QXReadData, EngineMessageIsWrappedAndFreedOnce) {
  struct Case {
    const char* name;
    SorvikResult header_result, payload_result;
    bool has_bytes;
    const char* line;
  };
  static char boom[] = "boom";
  const std::vector<Case> cases = {
      {"both succeed", {0, nullptr}, {0, nullptr}, true, nullptr},
      {"header fails", {-1, nullptr}, {0, nullptr}, false, "Error getting message header: -1"},
      {"payload fails", {0, nullptr}, {-1, boom}, false, "Failed to get payload"},
  };
  // Any non-null address will do, since the fake functions never look at the message. Null would
  // take the separate path checked at the end of the test.
  auto* message = reinterpret_cast<sorvik_message_t*>(&FakeEngine::payload);
  for (const auto& c : cases) {
    FakeEngine::header_result = c.header_result;
    FakeEngine::payload_result = c.payload_result;
    FakeEngine::payload = {'h', 'e', 'y'};
    FakeEngine::header = {1, 9, 3};
    FakeEngine::messages_freed = FakeEngine::headers_freed = 0;
    {
      log::ScopedCapture capture;
      auto data = QXReadData::readDataWithSorvikMessage(message, FakeEngine::functions());
      if (c.has_bytes) {
        EXPECT_EQ(data->data(), (Bytes{'h', 'e', 'y'})) << c.name;
        // Segmented exactly when on channel 1, never a segment head.
        EXPECT_TRUE(data->isSegmented()) << c.name;
        EXPECT_FALSE(data->isSegmentHead()) << c.name;
        EXPECT_EQ(data->messageInfo().payloadHeaderLength, 0) << c.name;
      } else {
        EXPECT_EQ(data->length(), 0u) << c.name;
        EXPECT_EQ(capture.count(c.line), 1u) << c.name;
      }
      EXPECT_EQ(FakeEngine::messages_freed, 0) << c.name;
    }
    EXPECT_EQ(FakeEngine::messages_freed, 1) << c.name;
    // A header that was never obtained must not be freed, so the count is 0 when get_header fails.
    // When only the payload fails, the header still has to be released.
    EXPECT_EQ(FakeEngine::headers_freed, c.header_result.code == 0 ? 1 : 0) << c.name;
  }
  // A failure caught at the engine's boundary raises the panic exception; the message is still freed once.
  FakeEngine::messages_freed = 0;
  FakeEngine::header_result = {3008, boom};
  // No wrapper is returned here whose destruction could release the message, so the count checked
  // next shows that the throwing path frees it.
  EXPECT_THROW(QXReadData::readDataWithSorvikMessage(message, FakeEngine::functions()),
               platform::foundation::NamedException);
  EXPECT_EQ(FakeEngine::messages_freed, 1);
  // No message: an empty buffer, nothing freed.
  EXPECT_EQ(QXReadData::readDataWithSorvikMessage(nullptr, FakeEngine::functions())->length(), 0u);
  EXPECT_EQ(FakeEngine::messages_freed, 1);
}

}  // namespace qx_read_data_test
