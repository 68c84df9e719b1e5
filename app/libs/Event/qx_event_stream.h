// The numbered record buffers of channel 4's datagram protocol: a ring of 40-byte records in which
// the record numbered s sits in slot s modulo the capacity, at most capacity − 1 held, and an end
// marker (every byte 0x2F) in the slot after the last. The source side keeps what the peer has not
// acknowledged and always sends all of it; the destination side merges payloads and acknowledges
// the number after its newest record. Records are written and read with byte helpers only.
// Appends, payload building and merges take the stream's lock; acknowledgements only try it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "framework/Foundation/qx_log_sink.h"
#include "framework/Networking/Data/qx_data.h"

namespace app::event {

using app::event_rendering::kQXEventStructSize;
using app::event_rendering::QXEventStruct;

inline constexpr std::uint8_t kQXEventEndMarkerByte = 0x2F;
inline constexpr std::uint32_t kQXEventStreamDefaultCapacity = 1024;

// The one end-marker record of the process.
const QXEventStruct& QXEventEndMarker();

// The record's sequence number field, little-endian at byte 0.
void QXEventSetSequenceNumber(std::uint8_t* record, std::uint32_t sequence);

class QXEventStream {
 public:
  // Null, with "capacity is <= 0", for capacity 0.
  template <typename Stream = QXEventStream>
  static std::unique_ptr<Stream> withCapacity(std::uint32_t capacity, framework::foundation::QXLogSink sink = {}) {
    if (capacity == 0) {
      framework::foundation::QXLogWriter(sink).write(framework::foundation::QXLogLevel::Error, "capacity is <= 0");
      return nullptr;
    }
    return std::unique_ptr<Stream>(new Stream(capacity, std::move(sink)));
  }
  template <typename Stream = QXEventStream>
  static std::unique_ptr<Stream> eventStream(framework::foundation::QXLogSink sink = {}) {
    return withCapacity<Stream>(kQXEventStreamDefaultCapacity, std::move(sink));
  }
  // A record of zeros.
  static QXEventStruct event() { return {}; }

  virtual ~QXEventStream() = default;
  QXEventStream(const QXEventStream&) = delete;
  QXEventStream& operator=(const QXEventStream&) = delete;

  // The number the next record will take.
  std::uint32_t ack() const { return sequenceIndex_ + static_cast<std::uint32_t>(length_); }
  std::shared_ptr<framework::networking::data::QXWriteData> ackWriteData() const;

  std::uint32_t eventIndexForSequenceIndex(std::uint32_t sequence) const { return sequence % capacity_; }
  std::uint8_t* eventForSequenceIndex(std::uint32_t sequence) { return slot(eventIndexForSequenceIndex(sequence)); }
  const std::uint8_t* eventForSequenceIndex(std::uint32_t sequence) const {
    return events_.data() + static_cast<std::size_t>(eventIndexForSequenceIndex(sequence)) * kQXEventStructSize;
  }
  // Positions 0 to length() from the oldest record (length() gives the end marker); null when
  // empty, and out of range with an Error line.
  const std::uint8_t* eventAtIndex(std::int64_t position) const;

  void lock() { lock_.lock(); }
  void unlock() { lock_.unlock(); }
  bool tryLock() { return lock_.try_lock(); }

  std::int32_t length() const { return length_; }
  std::int32_t numberOfEvents() const { return length_; }
  std::uint32_t sequenceIndex() const { return sequenceIndex_; }
  std::uint32_t capacity() const { return capacity_; }

  // Same length and byte-equal records.
  bool isEqual(const QXEventStream& other) const;
  std::string description() const;
  std::string debugDescription() const;

 protected:
  QXEventStream(std::uint32_t capacity, framework::foundation::QXLogSink sink);
  std::uint8_t* slot(std::uint32_t index) {
    return events_.data() + static_cast<std::size_t>(index) * kQXEventStructSize;
  }
  // The payload of every record held plus the end marker, led by the first number; lock held.
  std::shared_ptr<framework::networking::data::QXWriteData> buildWriteData() const;

  std::vector<std::uint8_t> events_;
  std::uint32_t capacity_;
  std::uint32_t sequenceIndex_ = 0;
  std::int32_t length_ = 0;
  std::mutex lock_;
  framework::foundation::QXLogWriter log_;
};

class QXEventDestinationStream;

class QXEventSourceStream final : public QXEventStream {
 public:
  // Appends the records (each caller record gets its number written) and gives the payload;
  // null for a null pointer.
  std::shared_ptr<framework::networking::data::QXWriteData> writeDataAddingEvent(std::uint8_t* event);
  std::shared_ptr<framework::networking::data::QXWriteData> writeDataAddingEvents(std::uint8_t* events,
                                                                                  std::int64_t count);
  void addEvent(std::uint8_t* event);
  std::shared_ptr<framework::networking::data::QXWriteData> writeData();

  // False when the lock is busy ("tryLock failed") or the acknowledgement is in the future.
  bool updateWithAck(std::uint32_t ack);
  // The released records' slots, oldest first, at most *count of them; *count becomes how many.
  bool updateWithAck(std::uint32_t ack, const std::uint8_t** eventsAcked, std::int64_t* count);
  bool updateWithAckReadData(framework::networking::data::QXReadData& data);
  bool updateWithAckReadData(framework::networking::data::QXReadData& data, const std::uint8_t** eventsAcked,
                             std::int64_t* count);
  void ackWithDestinationStream(const QXEventDestinationStream& destination);

 private:
  friend class QXEventStream;
  using QXEventStream::QXEventStream;
  void add(std::uint8_t* event);  // lock held
  bool applyAck(std::uint32_t ack);  // lock held
};

class QXEventDestinationStream final : public QXEventStream {
 public:
  // Merges an event payload; false when it is malformed or empty.
  bool syncWithReadData(framework::networking::data::QXReadData& data);
  // The oldest record (valid until the next merge), removed from the stream; null when empty.
  const std::uint8_t* consumeEvent();
  void syncWithSourceStream(QXEventSourceStream& source);

 private:
  friend class QXEventStream;
  using QXEventStream::QXEventStream;
};

}  // namespace app::event
