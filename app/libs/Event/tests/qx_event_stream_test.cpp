/*
 * Checks the numbered record stream without a channel or a service: a source stream adds records
 * and writes payloads, a destination stream takes them in, and its acknowledgement lets the source
 * release what arrived. A payload is the first record's number in 4 bytes, then records of 40
 * bytes, then an end marker of the same size. Further cases show a stream that is full, locked or
 * far behind.
 */
#include "app/libs/Event/qx_event_stream.h"

#include <gtest/gtest.h>

#include "app/libs/Event/tests/log_lines.h"

#include <mutex>
#include <string>
#include <vector>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"

namespace app::event {
namespace {

using app::event_rendering::QXEventUInt32;
using framework::networking::data::QXReadData;

using Lines = testing::LogLines;

// Byte 4 is the type and byte 8 the mark that debugDescription prints; the number in bytes 0 to 3
// is left for the stream to fill in.
QXEventStruct record(std::uint8_t type, std::uint8_t mark = 0) {
  QXEventStruct r{};
  r[4] = type;
  r[8] = mark;
  return r;
}

std::vector<std::uint8_t> bytes(const framework::networking::data::QXWriteData& data) {
  return {data.bytes(), data.bytes() + data.length()};
}

TEST(QXEventStream, ZeroCapacityIsRefusedAndANewStreamHoldsOnlyTheEndMarker) {
  Lines log;
  EXPECT_EQ(QXEventStream::withCapacity(0, log.sink()), nullptr);
  EXPECT_TRUE(log.has("capacity is <= 0"));
  const auto stream = QXEventStream::eventStream<QXEventSourceStream>();
  EXPECT_EQ(stream->capacity(), 1024u);
  EXPECT_EQ(stream->eventAtIndex(0), nullptr);  // empty
  EXPECT_EQ(stream->debugDescription(), "eventStream(seq:0 #:0) : [ (end) ]");
}

TEST(QXEventStream, PayloadsCarryEveryUnacknowledgedRecordAndAcksReleaseOldestFirst) {
  Lines log;
  auto source = QXEventStream::eventStream<QXEventSourceStream>(log.sink());

  // The first record: first number 0, one record and the end marker, 84 bytes.
  auto first = record(43, 'a');
  const auto one = bytes(*source->writeDataAddingEvent(first.data()));
  ASSERT_EQ(one.size(), 84u);
  EXPECT_EQ(QXEventUInt32(one.data(), 0), 0u);
  EXPECT_EQ(QXEventUInt32(first.data(), 0), 0u);  // the caller's record is numbered
  // 4 bytes of header, 40 of the record, then byte 4 of the marker, where a record has its type.
  EXPECT_EQ(one[4 + 40 + 4], kQXEventEndMarkerByte);
  EXPECT_EQ(source->ack(), 1u);

  auto second = record(43, 'b');
  auto third = record(43, 'c');
  source->writeDataAddingEvent(second.data());
  const auto three = bytes(*source->writeDataAddingEvent(third.data()));
  ASSERT_EQ(three.size(), 4u + 4 * 40);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(QXEventUInt32(three.data(), 4 + 40 * i), i);
  EXPECT_EQ(source->debugDescription(), "eventStream(seq:0 #:3) : [ (a)(b)(c)(end) ]");

  const std::uint8_t* acked[8] = {};
  // The count goes in as the room in the array and comes back as the number of records released.
  std::int64_t count = 8;
  EXPECT_TRUE(source->updateWithAck(2, acked, &count));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(acked[0][8], 'a');
  EXPECT_EQ(acked[1][8], 'b');
  EXPECT_EQ(source->sequenceIndex(), 2u);
  EXPECT_EQ(source->length(), 1);

  // Record 2 is still held, so 3 is the highest acknowledgement possible. Repeated or older ones
  // (2, 1, 0) are accepted and change nothing, while 5 is refused.
  struct Case {
    std::uint32_t ack;
    bool ok;
    std::uint32_t sequence;
  } cases[] = {{2, true, 2}, {1, true, 2}, {0, true, 2}, {5, false, 2}};
  for (const auto& c : cases) {
    count = 8;
    EXPECT_EQ(source->updateWithAck(c.ack, acked, &count), c.ok) << c.ack;
    EXPECT_EQ(count, 0) << c.ack;
    EXPECT_EQ(source->sequenceIndex(), c.sequence) << c.ack;
  }
  EXPECT_TRUE(log.has("ack (5) is in the future? very weird... (maxAck:3)"));
}

TEST(QXEventStream, ABusyStreamDropsTheAcknowledgement) {
  Lines log;
  auto source = QXEventStream::eventStream<QXEventSourceStream>(log.sink());
  auto r = record(1);
  source->addEvent(r.data());
  const std::uint8_t* acked[1] = {};
  std::int64_t count = 1;
  // updateWithAck tries the lock and returns instead of waiting. The count is still set to 0, and
  // the record stays for a later acknowledgement to release.
  source->lock();
  EXPECT_FALSE(source->updateWithAck(1, acked, &count));
  source->unlock();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(source->length(), 1);
  EXPECT_TRUE(log.has("tryLock failed"));
}

TEST(QXEventStream, TheRecordBeyondCapacityDropsTheOldest) {
  Lines log;
  auto source = QXEventStream::eventStream<QXEventSourceStream>(log.sink());
  // The end marker takes one of the 1024 places, so 1023 records fit. One more pushes out record
  // 0: the first number becomes 1, the length stays 1023 and the new record has number 1023.
  for (int i = 0; i < 1023; ++i) {
    auto r = record(1);
    source->addEvent(r.data());
  }
  EXPECT_EQ(source->length(), 1023);
  EXPECT_FALSE(log.has("stream beyond capacity. dropping old events"));
  auto last = record(1);
  source->addEvent(last.data());
  EXPECT_EQ(source->length(), 1023);
  EXPECT_EQ(source->sequenceIndex(), 1u);
  EXPECT_EQ(QXEventUInt32(last.data(), 0), 1023u);
  EXPECT_EQ(source->eventAtIndex(source->length())[4], kQXEventEndMarkerByte);
  EXPECT_TRUE(log.has("stream beyond capacity. dropping old events"));
}

TEST(QXEventStream, DestinationRefusesMalformedPayloadsAndKeepsOnlyWhatIsNew) {
  Lines log;
  auto destination = QXEventStream::eventStream<QXEventDestinationStream>(log.sink());
  // 81 bytes are two records of 40 and 1 left over; 0 is a header with nothing after it.
  struct Case {
    std::size_t recordBytes;
    const char* line;
  } refused[] = {{81, "Malformed read data, payloadLen:81 extra:1 (QXEventStruct size:40)"}, {0, "eventsCount == 0"}};
  for (const auto& c : refused) {
    std::vector<std::uint8_t> payload(4 + c.recordBytes, 0);
    auto read = QXReadData::readDataWithBytes(payload.data(), payload.size());
    EXPECT_FALSE(destination->syncWithReadData(*read)) << c.line;
    EXPECT_TRUE(log.has(c.line)) << c.line;
  }

  auto source = QXEventStream::eventStream<QXEventSourceStream>();
  for (char mark : {'x', 'y'}) {
    auto r = record(43, static_cast<std::uint8_t>(mark));
    source->addEvent(r.data());
  }
  destination->syncWithSourceStream(*source);
  EXPECT_TRUE(destination->isEqual(*source));
  EXPECT_EQ(destination->ack(), 2u);
  // The same payload again brings nothing; a consumed record is not taken twice.
  EXPECT_EQ(destination->consumeEvent()[8], 'x');
  // The payload still carries record 0, yet 'x' does not come back: what is new is judged by the
  // acknowledgement, which is 2, and not by what is still held.
  destination->syncWithSourceStream(*source);
  EXPECT_EQ(destination->length(), 1);
  EXPECT_EQ(destination->consumeEvent()[8], 'y');
  EXPECT_EQ(destination->consumeEvent(), nullptr);
  // The acknowledgement is still 2 with nothing left to consume, so the source releases both
  // records.
  source->ackWithDestinationStream(*destination);
  EXPECT_EQ(source->length(), 0);
}

TEST(QXEventStream, AReceiverFarBehindKeepsTheNewestRecords) {
  Lines log;
  auto destination = QXEventStream::withCapacity<QXEventDestinationStream>(4, log.sink());
  // Records 10 to 12 and the end marker, far past what the stream holds.
  std::vector<std::uint8_t> payload(4 + 4 * 40, 0);
  // Byte 0 is the lowest byte of the first number, so the payload starts at 10; the records' own
  // number fields stay 0.
  payload[0] = 10;
  for (int i = 0; i < 3; ++i) payload[4 + 40 * i + 8] = static_cast<std::uint8_t>('p' + i);
  std::fill(payload.end() - 40, payload.end(), kQXEventEndMarkerByte);
  auto read = QXReadData::readDataWithBytes(payload.data(), payload.size());
  EXPECT_TRUE(destination->syncWithReadData(*read));
  EXPECT_TRUE(log.has("Dropping events"));
  // Capacity 4 is three records and the marker, so all three fit. The stream gives up on 0 to 9,
  // and the next number wanted is 10 + 3 = 13.
  EXPECT_EQ(destination->length(), 3);
  EXPECT_EQ(destination->sequenceIndex(), 10u);
  EXPECT_EQ(destination->ack(), 13u);
  EXPECT_EQ(destination->consumeEvent()[8], 'p');
}

}  // namespace
}  // namespace app::event
