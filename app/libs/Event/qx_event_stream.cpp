/*
 * Turns outgoing records into datagram payloads on one side and merges them back on the other. A
 * source append writes records into the ring and then packs everything still held, so a later
 * payload also carries what an earlier, lost one did. The destination merges by number, hands
 * records out through consumeEvent, and answers with ack(), which the source uses to release
 * slots. Both sides share the same state: sequenceIndex_ is the oldest number held and length_ how
 * many follow. Helpers such as add, applyAck and buildWriteData take no lock themselves, because
 * the mutex is not recursive and their callers already hold it.
 */
#include "app/libs/Event/qx_event_stream.h"

#include <cstring>
#include <fmt/format.h>

namespace app::event {

using framework::foundation::QXLogLevel;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;

const QXEventStruct& QXEventEndMarker() {
  static const QXEventStruct marker = [] {
    QXEventStruct record;
    record.fill(kQXEventEndMarkerByte);
    return record;
  }();
  return marker;
}

// The lowest byte goes first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
void QXEventSetSequenceNumber(std::uint8_t* record, std::uint32_t sequence) {
  for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(sequence >> (8 * i));
}

QXEventStream::QXEventStream(std::uint32_t capacity, framework::foundation::QXLogSink sink)
    : events_(static_cast<std::size_t>(capacity) * kQXEventStructSize), capacity_(capacity), log_(std::move(sink)) {
  // Numbering starts at 0, so slot 0 is where the marker of an empty stream belongs; without it, a
  // payload built before the first append would not end in a marker. The capacity must be above 0
  // here and in every modulo.
  std::memcpy(slot(0), QXEventEndMarker().data(), kQXEventStructSize);
}

std::shared_ptr<QXWriteData> QXEventStream::ackWriteData() const {
  auto data = QXWriteData::writeDataWithLength(4);
  if (data) QXEventSetSequenceNumber(data->bytes(), ack());
  return data;
}

const std::uint8_t* QXEventStream::eventAtIndex(std::int64_t position) const {
  // An empty stream gives null even for position 0, although its marker slot exists.
  if (length_ == 0) return nullptr;
  if (position < 0 || position > length_) {
    log_.write(QXLogLevel::Error, fmt::format("index out of bounds[0, {}] is {}", length_, position));
    return nullptr;
  }
  return eventForSequenceIndex(sequenceIndex_ + static_cast<std::uint32_t>(position));
}

// The number field is part of the compared bytes, so equal contents under different numbers are
// unequal, while two empty streams are equal wherever their numbering stands. No lock is taken, so
// neither stream may change during the call.
bool QXEventStream::isEqual(const QXEventStream& other) const {
  if (length_ != other.length_) return false;
  for (std::int64_t i = 0; i < length_; ++i) {
    const auto* a = eventAtIndex(i);
    const auto* b = other.eventAtIndex(i);
    if (a == nullptr && b == nullptr) {
      log_.write(QXLogLevel::Error, "Both nil, makes no sense, we should never get here");
      continue;
    }
    if (a == nullptr || b == nullptr || std::memcmp(a, b, kQXEventStructSize) != 0) return false;
  }
  return true;
}

std::string QXEventStream::description() const {
  return fmt::format("<QXEventStream:{} seq:{} #:{}>", static_cast<const void*>(this), sequenceIndex_, length_);
}

std::string QXEventStream::debugDescription() const {
  auto text = fmt::format("eventStream(seq:{} #:{}) : [ ", sequenceIndex_, length_);
  // The bound includes length_ so that the marker is shown too.
  for (std::int64_t i = 0; i <= length_; ++i) {
    const auto* record = eventForSequenceIndex(sequenceIndex_ + static_cast<std::uint32_t>(i));
    const auto type = event_rendering::QXEventType(record);
    if (type == 43) {
      text += fmt::format("({:c})", static_cast<char>(record[8]));
    } else if (type == kQXEventEndMarkerByte) {
      text += "(end)";
    } else {
      text += "(?)";
    }
  }
  return text + " ]";
}

std::shared_ptr<QXWriteData> QXEventStream::buildWriteData() const {
  // One extra slot for the marker: with 2 records held, 3 slots or 120 bytes are copied, and the
  // header goes in front of them. Going through the sequence index unrolls the ring, so the
  // payload is in order even when the records wrap past the last slot.
  const auto count = static_cast<std::uint32_t>(length_) + 1;
  auto data = QXWriteData::writeDataWithLength(static_cast<std::uint64_t>(count) * kQXEventStructSize);
  if (!data) return nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::memcpy(data->bytes() + static_cast<std::size_t>(i) * kQXEventStructSize, eventForSequenceIndex(sequenceIndex_ + i),
                kQXEventStructSize);
  }
  data->addHeader32(sequenceIndex_);
  return data;
}

void QXEventSourceStream::add(std::uint8_t* event) {
  QXEventSetSequenceNumber(event, ack());
  // The new record takes the marker's slot, so a fresh marker has to be written once the counters
  // have moved.
  std::memcpy(eventForSequenceIndex(ack()), event, kQXEventStructSize);
  if (length_ < static_cast<std::int64_t>(capacity_) - 1) {
    ++length_;
  } else {
    log_.write(QXLogLevel::Error, "stream beyond capacity. dropping old events");
    // When full, the window slides instead of growing. With capacity 4 holding 0 to 2, record 3
    // goes into slot 3, the oldest becomes 1, and the marker for number 4 overwrites record 0 in
    // slot 0.
    ++sequenceIndex_;
  }
  std::memcpy(eventForSequenceIndex(ack()), QXEventEndMarker().data(), kQXEventStructSize);
}

std::shared_ptr<QXWriteData> QXEventSourceStream::writeDataAddingEvent(std::uint8_t* event) {
  return writeDataAddingEvents(event, 1);
}

std::shared_ptr<QXWriteData> QXEventSourceStream::writeDataAddingEvents(std::uint8_t* events, std::int64_t count) {
  if (count <= 0) log_.assertion("count > 0", "events count > 0");
  if (events == nullptr) {
    log_.write(QXLogLevel::Error, "Trying to add nil event");
    return nullptr;
  }
  std::lock_guard guard(*this);
  for (std::int64_t i = 0; i < count; ++i) add(events + i * static_cast<std::int64_t>(kQXEventStructSize));
  // If no payload can be allocated the records are still in the stream, numbered, and go out with
  // the next payload.
  return buildWriteData();
}

void QXEventSourceStream::addEvent(std::uint8_t* event) {
  if (event == nullptr) {
    log_.write(QXLogLevel::Error, "Trying to add nil event");
    return;
  }
  std::lock_guard guard(*this);
  add(event);
}

std::shared_ptr<QXWriteData> QXEventSourceStream::writeData() {
  std::lock_guard guard(*this);
  return buildWriteData();
}

// An acknowledgement names the first number the peer lacks. Holding 10 to 14, an ack of 12
// releases 10 and 11 and leaves 3 records; 16 is refused because 15 is the next number to be
// given. Late or repeated ones change nothing and count as success.
bool QXEventSourceStream::applyAck(std::uint32_t a) {
  if (a <= sequenceIndex_) return true;
  if (a > ack()) {
    log_.write(QXLogLevel::Error, fmt::format("ack ({}) is in the future? very weird... (maxAck:{})", a, ack()));
    return false;
  }
  length_ -= static_cast<std::int32_t>(a - sequenceIndex_);
  sequenceIndex_ = a;
  return true;
}

bool QXEventSourceStream::updateWithAck(std::uint32_t a) { return updateWithAck(a, nullptr, nullptr); }

bool QXEventSourceStream::updateWithAck(std::uint32_t a, const std::uint8_t** eventsAcked, std::int64_t* count) {
  if (!tryLock()) {
    log_.write(QXLogLevel::Info, "tryLock failed");
    // Zeroed so that the caller does not read pointers that were never filled in.
    if (count != nullptr) *count = 0;
    return false;
  }
  const auto before = sequenceIndex_;
  const bool applied = applyAck(a);
  const auto released = sequenceIndex_ - before;
  unlock();
  if (eventsAcked != nullptr && count != nullptr) {
    // Records beyond the caller's room are released all the same, just not reported.
    const auto stored = std::min<std::int64_t>(*count, released);
    // The slots stay as they are until new records take them.
    for (std::int64_t i = 0; i < stored; ++i) eventsAcked[i] = eventForSequenceIndex(before + static_cast<std::uint32_t>(i));
    *count = stored;
  }
  return applied;
}

bool QXEventSourceStream::updateWithAckReadData(QXReadData& data) { return updateWithAck(data.consume32()); }

bool QXEventSourceStream::updateWithAckReadData(QXReadData& data, const std::uint8_t** eventsAcked,
                                                std::int64_t* count) {
  // The number is consumed before the lock is tried, so after a failure the same data cannot be
  // passed again.
  return updateWithAck(data.consume32(), eventsAcked, count);
}

void QXEventSourceStream::ackWithDestinationStream(const QXEventDestinationStream& destination) {
  updateWithAck(destination.ack());
}

bool QXEventDestinationStream::syncWithReadData(QXReadData& data) {
  const auto first = data.consume32();
  const auto left = data.length();
  if (left % kQXEventStructSize != 0) {
    log_.write(QXLogLevel::Error, fmt::format("Malformed read data, payloadLen:{} extra:{} (QXEventStruct size:{})",
                                              left, left % kQXEventStructSize, kQXEventStructSize));
    return false;
  }
  if (left < kQXEventStructSize) {
    log_.write(QXLogLevel::Error, "eventsCount == 0");
    return false;
  }
  const auto n = static_cast<std::uint32_t>(left / kQXEventStructSize);
  // The marker's own number, which equals the ack after the merge: first 7 with 4 slots means
  // records 7 to 9 and last 10.
  const std::uint32_t last = first + n - 1;
  std::lock_guard guard(*this);
  // Nothing newer than what is held, as with a resend that arrives twice, so it succeeds without
  // touching the ring.
  if (last <= sequenceIndex_ || last <= ack()) return true;
  const auto records = data.dataNoCopy();
  if (event_rendering::QXEventType(records.data() + (n - 1) * kQXEventStructSize) != kQXEventEndMarkerByte) {
    log_.write(QXLogLevel::Error, "incoming last event doesnt contain end sentinel");
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    std::memcpy(eventForSequenceIndex(first + i), records.data() + static_cast<std::size_t>(i) * kQXEventStructSize,
                kQXEventStructSize);
  }
  // Computed wide: a payload far ahead of what is held must not wrap the length.
  const std::int64_t length = static_cast<std::int64_t>(last - sequenceIndex_);
  if (length > static_cast<std::int64_t>(capacity_) - 1) {
    log_.write(QXLogLevel::Error, "Dropping events");
    length_ = static_cast<std::int32_t>(capacity_ - 1);
    // Keeps the newest capacity − 1 records and leaves ack() at last. With capacity 4 and 5 the
    // oldest held, a payload of 6 to 8 plus marker 9 gives a length of 4, so 5 is dropped and the
    // stream holds 6 to 8.
    sequenceIndex_ = first + n - capacity_;
  } else {
    length_ = static_cast<std::int32_t>(length);
  }
  return true;
}

const std::uint8_t* QXEventDestinationStream::consumeEvent() {
  std::lock_guard guard(*this);
  if (length_ <= 0) return nullptr;
  const auto* record = eventAtIndex(0);
  if (record == nullptr) {
    log_.write(QXLogLevel::Error, "weird (length > 0) but no event at index 0");
    return nullptr;
  }
  // Moving both counters together leaves ack() unchanged, so reading a record does not alter what
  // is acknowledged.
  ++sequenceIndex_;
  --length_;
  return record;
}

void QXEventDestinationStream::syncWithSourceStream(QXEventSourceStream& source) {
  // The source's lock is released before the merge takes this stream's, so the two are not held
  // together.
  const auto payload = source.writeData();
  if (!payload) return;
  auto read = QXReadData::readDataWithWriteData(*payload);
  if (read) syncWithReadData(*read);
}

}  // namespace app::event
