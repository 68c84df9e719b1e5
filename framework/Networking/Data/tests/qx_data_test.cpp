/*
 * Checks how write buffers are built, framed and refused, by comparing their exact bytes and the
 * log lines they write. A buffer keeps room in front of its payload, so headers are prepended
 * without moving the payload, and framing is a four-byte header of channel, type and little-endian
 * length. A refused call must return false and leave the contents as they were. Growable buffers,
 * packed messages, JSON forms, consumed buffers and read views are covered as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/Networking/Data/qx_data.h"
#include "sorvik_utils/log.h"

namespace qx_data_test {

using namespace framework::networking::data;
namespace log = sorvik_utils::log;
using Bytes = std::vector<std::uint8_t>;

// Copies from bytes() for length(), which takes in the prepended headers as well as the payload.
Bytes content(const QXData& data) { return Bytes(data.bytes(), data.bytes() + data.length()); }

TEST(QXWriteData, FramingWritesChannelTypeAndLittleEndianLength) {
  struct Case {
    const char* name;
    std::uint8_t channel, type;
    Bytes payload;
    bool framed;
    // What the buffer holds after the call; for a refused channel this is the bare payload, with
    // no partial header.
    Bytes expected;
    const char* line;  // the Error line written, or none
  };
  // Channel 10 is the highest accepted and 11 the first refused. Three payload bytes give the
  // length field 03 00. The empty payload logs an assertion yet is still framed, with length 00
  // 00.
  const std::vector<Case> cases = {
      {"channel 10 type 7, 3 bytes", 10, 7, {'a', 'b', 'c'}, true, {0x0A, 0x07, 0x03, 0x00, 'a', 'b', 'c'}, nullptr},
      {"channel 11 refused", 11, 7, {'a', 'b', 'c'}, false, {'a', 'b', 'c'}, "invalid channel, given 11"},
      {"channel 255 refused", 255, 0, {'x'}, false, {'x'}, "invalid channel, given 255"},
      {"empty payload asserts and frames", 3, 1, {}, true, {0x03, 0x01, 0x00, 0x00},
       "Assertion failure: _messageInfo.payloadLength > 0 in -[QXWriteData makeMessageForChannel:type:] on line "
       "qx_data.cpp:"},
  };
  for (const auto& c : cases) {
    log::ScopedCapture capture;
    auto data = QXWriteData::writeDataWithBytes(c.payload.data(), c.payload.size());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->makeMessageForChannel(c.channel, c.type), c.framed) << c.name;
    EXPECT_EQ(content(*data), c.expected) << c.name;
    const auto records = capture.records();
    if (c.line == nullptr) {
      EXPECT_TRUE(records.empty()) << c.name;
    } else {
      ASSERT_FALSE(records.empty()) << c.name;
      EXPECT_EQ(records.back().level, log::Level::Error) << c.name;
      // Compared by prefix because the assertion text goes on with a source line number, which
      // moves whenever qx_data.cpp is edited.
      EXPECT_TRUE(records.back().message.starts_with(c.line)) << c.name << ": " << records.back().message;
    }
  }
}

TEST(QXWriteData, FramingRefusesWhatSixteenBitsCannotSay) {
  log::ScopedCapture capture;
  // 65536 is 0x10000, whose low sixteen bits are all zero, so a cut-off length field would
  // announce an empty payload.
  Bytes payload(65536, 0x5A);
  auto data = QXWriteData::writeDataWithBytes(payload.data(), payload.size());
  EXPECT_FALSE(data->makeMessageForChannel(4, 2));
  EXPECT_EQ(data->length(), 65536u);
  EXPECT_EQ(data->bytes()[0], 0x5A);
  // The size is refused before any header byte is added, so the buffer could still be used as it
  // was.
  EXPECT_EQ(data->headerLength(), 0u);
  EXPECT_EQ(capture.count("payload of 65536 bytes too long to frame, at most 65535"), 1u);
  // 65,535 still frames.
  auto largest = QXWriteData::writeDataWithBytes(payload.data(), 65535);
  ASSERT_TRUE(largest->makeMessageForChannel(4, 2));
  EXPECT_EQ(Bytes(largest->bytes(), largest->bytes() + 4), (Bytes{4, 2, 0xFF, 0xFF}));
}

TEST(QXWriteData, HeaderRoomHoldsThirtyTwoBytes) {
  log::ScopedCapture capture;
  auto data = QXWriteData::writeDataWithBytes("p", 1);
  // Eight headers of four bytes fill the 32 bytes exactly. Adding i makes each one different,
  // which lets the order be checked below.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(data->addHeader32(0x04030201u + i));
  EXPECT_EQ(data->headerLength(), 32u);
  EXPECT_EQ(data->length(), 33u);
  EXPECT_FALSE(data->addHeader8(0xEE));
  EXPECT_EQ(capture.count("Cannot addHeader of len:1 out space, current header size:32"), 1u);
  EXPECT_EQ(data->length(), 33u);
  // The last header prepended comes first, little-endian.
  EXPECT_EQ(Bytes(data->bytes(), data->bytes() + 4), (Bytes{0x08, 0x02, 0x03, 0x04}));
  EXPECT_EQ(data->bytes()[32], 'p');
}

TEST(QXWriteData, GrowableBufferNeverGrows) {
  log::ScopedCapture capture;
  // 2 + 4 bytes leave one free. The next 16-bit value is refused whole rather than written in
  // part, so a single byte still fits and brings the buffer to 7.
  auto data = QXWriteData::writeDataWithPayloadCapacity(7);
  EXPECT_EQ(data->length(), 0u);
  EXPECT_TRUE(data->addPayload16(0x0201));
  EXPECT_TRUE(data->addPayload32(0x06050403));
  EXPECT_FALSE(data->addPayload16(0x0807));
  EXPECT_TRUE(data->addPayload8(0x07));
  EXPECT_FALSE(data->addPayload8(0x08));
  EXPECT_FALSE(data->addPayload("x", 0));
  EXPECT_EQ(content(*data), (Bytes{1, 2, 3, 4, 5, 6, 7}));
  // The two refusals are told apart by how their lines end: two writes past the capacity, one with
  // no length.
  std::size_t out_of_bounds = 0, empty = 0;
  for (const auto& r : capture.records()) {
    if (r.message.ends_with(". Out of mem bounds")) ++out_of_bounds;
    if (r.message.ends_with(". length is 0")) ++empty;
  }
  EXPECT_EQ(out_of_bounds, 2u);
  EXPECT_EQ(empty, 1u);
  // A fixed buffer takes no payload.
  auto fixed = QXWriteData::writeDataWithLength(4);
  EXPECT_FALSE(fixed->addPayload8(1));
  EXPECT_TRUE(capture.records().back().message.ends_with(
      ". WriteData is static. You need to use -initWithPayloadCapacity:"));
}

TEST(QXWriteData, PackedMessagesWalkBack) {
  // Each message takes a four-byte header plus its payload, so the capacity is 7 + 5 = 12 with
  // nothing to spare.
  auto packed = QXWriteData::writeDataWithPayloadCapacity(4 + 3 + 4 + 1);
  // The arguments are bytes, length, channel, type, while the packed header runs channel, type,
  // length: 4, 9, 3, 0.
  ASSERT_TRUE(packed->appendMessageWithBytes("abc", 3, 4, 9));
  ASSERT_TRUE(packed->appendMessageWithBytes("z", 1, 5, 1));
  EXPECT_EQ(content(*packed), (Bytes{4, 9, 3, 0, 'a', 'b', 'c', 5, 1, 1, 0, 'z'}));
  // writeDataWithMessages and messageForChannel put contents back to back, then frame them.
  auto a = QXWriteData::writeDataWithBytes("12", 2);
  auto b = QXWriteData::writeDataWithBytes("345", 3);
  // The two buffers share one header whose length is their sum, 2 + 3 = 5, so the border between
  // them is not recorded.
  auto framed = QXWriteData::messageForChannel(2, 6, {a, b});
  EXPECT_EQ(content(*framed), (Bytes{2, 6, 5, 0, '1', '2', '3', '4', '5'}));
}

TEST(QXWriteData, JsonFormsAreTheSameCompactText) {
  using sorvik_utils::json::Object;
  using sorvik_utils::json::Value;
  // The keys are given as b then a, and the expected text has a first, so the output order does
  // not follow the order written here.
  const Value dictionary = Object{{"b", Value(2)}, {"a", Value("x")}};
  auto json = QXWriteData::writeDataWithJSON(dictionary);
  auto plist = QXWriteData::writeDataWithPropertyList(dictionary);
  ASSERT_NE(json, nullptr);
  ASSERT_NE(plist, nullptr);
  EXPECT_EQ(content(*json), content(*plist));
  EXPECT_EQ(std::string(json->bytes(), json->bytes() + json->length()), R"({"a":"x","b":2})");
  log::ScopedCapture capture;
  // A bare string or number at the top level is refused with null, and each form logs under its
  // own prefix.
  EXPECT_EQ(QXWriteData::writeDataWithJSON(Value("just a string")), nullptr);
  EXPECT_EQ(QXWriteData::writeDataWithPropertyList(Value(3)), nullptr);
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_TRUE(capture.records()[0].message.starts_with("dataWithJSONObject failed: "));
  EXPECT_TRUE(capture.records()[1].message.starts_with("propertyListSerialization failed: "));
}

TEST(QXWriteData, ConsumedBufferRefusesHeadersAndFraming) {
  log::ScopedCapture capture;
  auto data = QXWriteData::writeDataWithBytes("abc", 3);
  data->_ID = 77;
  // The type shows as t:5 while the channel is 0. Once the channel is 1, the message segment
  // channel, the same field is printed as segment:5.
  data->_messageInfo.type = 5;
  EXPECT_TRUE(data->description().ends_with(" len:3 pk#:0 ch:0 t:5 ID:77>")) << data->description();
  data->_messageInfo.channel = 1;
  EXPECT_TRUE(data->description().ends_with(" segment:5 ID:77>")) << data->description();
  // From here headers and framing are refused, each with its own line, but the bytes stay readable
  // and unchanged.
  data->markAsConsumed();
  EXPECT_TRUE(data->isConsumed());
  EXPECT_FALSE(data->addHeader8(1));
  EXPECT_FALSE(data->makeMessageForChannel(2, 2));
  EXPECT_EQ(content(*data), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(capture.count("Cannot add header to consumed data. Are you trying to send the same QXWriteData again?"), 1u);
  EXPECT_EQ(capture.count("writedata consumed already"), 1u);
  // Only the two ends are compared, because the object's address in between differs from run to
  // run.
  EXPECT_TRUE(data->description().starts_with("<QXWriteData:0x")) << data->description();
  EXPECT_TRUE(data->description().ends_with(" consumed>")) << data->description();
}

TEST(QXWriteData, EmptyBufferAssertsAndStillExists) {
  log::ScopedCapture capture;
  // The assertion logs and does not stop the program, so callers get a real buffer of length 0
  // rather than null.
  auto data = QXWriteData::writeDataWithLength(0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->length(), 0u);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_TRUE(capture.records()[0].message.starts_with(
      "Assertion failure: len > 0 in -[QXWriteData __initWithLength:headerCapacity:] on line qx_data.cpp:"));
  EXPECT_TRUE(capture.records()[0].message.ends_with(". You tried to initialize an empty QXData!"));
}

TEST(QXWriteData, ReadDataViewKeepsItsOwnerAlive) {
  std::shared_ptr<QXReadData> view;
  {
    auto data = QXWriteData::writeDataWithBytes("hello", 5);
    data->addHeader8(9);
    // The write buffer's last local reference goes at the closing brace, so the view must hold the
    // storage itself for the reads below to be valid.
    view = data->readData();
  }
  EXPECT_NE(view->storageDataObject(), nullptr);
  // The view starts at the prepended header byte, not at the payload.
  EXPECT_EQ(view->data(), (Bytes{9, 'h', 'e', 'l', 'l', 'o'}));
}

}  // namespace qx_data_test
