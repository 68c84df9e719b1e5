// The object layer's message buffers. QXData owns or borrows one block of bytes and describes the
// message in it (QXMessageInfo); its content runs from the head to the end of the block, and the
// head only moves inside it. QXWriteData is a message being built, with 32 bytes of header room in
// front of its payload; QXReadData is a message being read front to back, possibly one framed
// message among several, or a received engine message that it owns. Views share bytes and keep
// their owner alive through storageDataObject. Buffers take no locks: one thread at a time uses one.
// Every failure is an Error line and a NO, null or empty result; nothing throws except the panic
// of a failed engine call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/message.h"
#include "sorvik_utils/json/value.h"

namespace framework::networking::data {

// Bytes of the object-side frame header: channel, type, 16-bit payload length.
inline constexpr std::uint64_t QXMessageHeaderLength = 4;
// Bytes of a packet sequence number.
inline constexpr std::uint64_t QXPacketHeaderLength = 4;
inline constexpr std::uint64_t QXWriteDataDefaultHeaderLength = 32;
// The highest message type; a variable that code built on the framework may raise.
inline std::uint64_t QXMessageTypeMaxValue = 15;

// One message inside a buffer.
struct QXMessageInfo {
  std::uint8_t channel = 0;
  std::uint8_t type = 0;               // for segments, the segment index
  std::uint16_t payloadHeaderLength = 0;  // as the frame header declares it
  std::uint16_t payloadLength = 0;     // as present: less than declared when the bytes end early
  std::uint8_t* payload = nullptr;
  std::uint64_t index = 0;             // among messages packed back to back
  std::uint8_t* next = nullptr;        // the byte after this message when more follow
  std::uint64_t nextLength = 0;
};

struct QXPacketInfo {
  std::uint32_t sequenceNumber = 0;
  std::uint16_t sentLength = 0;  // carried, never interpreted
};

class QXReadData;

class QXData : public std::enable_shared_from_this<QXData> {
 protected:
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  explicit QXData(Passkey) {}
  virtual ~QXData();
  QXData(const QXData&) = delete;
  QXData& operator=(const QXData&) = delete;

  // A view of `length` bytes at `bytes`, released with free() at the end when `freeWhenDone`.
  static std::shared_ptr<QXData> dataWithBytesNoCopy(std::uint8_t* bytes, std::uint64_t length, bool freeWhenDone);
  // A block of its own, uninitialised; null when it cannot be allocated.
  static std::shared_ptr<QXData> dataWithLength(std::uint64_t length);

  // The content; null (with its lines) while a reusable buffer has no bytes.
  std::uint8_t* bytes() const;
  virtual std::uint64_t length() const;
  QXMessageInfo messageInfo() const { return _messageInfo; }
  QXPacketInfo packetInfo() const { return _packetInfo; }

  const std::shared_ptr<QXData>& storageDataObject() const { return _storageDataObject; }
  void setStorageDataObject(std::shared_ptr<QXData> owner) { _storageDataObject = std::move(owner); }

  // "<class:address memory pk#:sequence internal>".
  virtual std::string description() const;

  // Written directly by the application (the type of a datagram sent with identifier 0).
  QXMessageInfo _messageInfo{};

 protected:
  void initWithBytesNoCopy(std::uint8_t* bytes, std::uint64_t length, bool freeWhenDone);
  // False when the block cannot be allocated.
  bool initWithLength(std::uint64_t length);
  virtual std::string_view className() const { return "QXData"; }
  virtual std::string internalDescription() const { return {}; }
  std::uint8_t* end() const { return _memory + _memorySize; }
  std::uint64_t contentLength() const { return static_cast<std::uint64_t>(end() - _head); }

  std::uint8_t* _memoryToFree = nullptr;
  std::uint8_t* _memory = nullptr;
  std::uint64_t _memorySize = 0;
  std::uint8_t* _head = nullptr;
  std::shared_ptr<QXData> _storageDataObject;
  QXPacketInfo _packetInfo{};
  bool _memoryInvalid = false;
};

class QXWriteData : public QXData {
 public:
  explicit QXWriteData(Passkey key) : QXData(key) {}

  // Fixed buffers: an uninitialised payload of `length` bytes that the caller writes into bytes().
  static std::shared_ptr<QXWriteData> writeDataWithLength(std::uint64_t length);
  static std::shared_ptr<QXWriteData> writeDataWithBytes(const void* bytes, std::uint64_t length);
  static std::shared_ptr<QXWriteData> writeDataWithData(std::span<const std::uint8_t> data);
  static std::shared_ptr<QXWriteData> writeDataWithReadData(const QXReadData& readData);
  // A growable buffer, empty, with room for `capacity` payload bytes; it never grows beyond them.
  static std::shared_ptr<QXWriteData> writeDataWithPayloadCapacity(std::uint64_t capacity);
  // Compact JSON text of an object or an array; null when it cannot be written.
  static std::shared_ptr<QXWriteData> writeDataWithJSON(const sorvik_utils::json::Value& object);
  static std::shared_ptr<QXWriteData> writeDataWithPropertyList(const sorvik_utils::json::Value& object);
  // The buffers' contents back to back in a growable buffer of exactly their length.
  static std::shared_ptr<QXWriteData> writeDataWithMessages(const std::vector<std::shared_ptr<QXData>>& messages);
  // The same, framed for `channel` and `type`; returned whether or not the framing succeeded.
  static std::shared_ptr<QXWriteData> messageForChannel(std::uint8_t channel, std::uint8_t type,
                                                        const std::vector<std::shared_ptr<QXData>>& messages);
  // The two underlying initialisers, with a header room of their own.
  static std::shared_ptr<QXWriteData> withLength(std::uint64_t length, std::uint64_t headerCapacity);
  static std::shared_ptr<QXWriteData> withBytes(const void* bytes, std::uint64_t length, std::uint64_t headerCapacity);

  // Prepends in front of the content (little-endian for the integer forms).
  bool addHeader(const void* bytes, std::uint64_t length);
  bool addHeader32(std::uint32_t value);
  bool addHeader16(std::uint16_t value);
  bool addHeader8(std::uint8_t value);
  std::uint64_t headerLength() const;

  // Appends to a growable buffer.
  bool addPayload(const void* bytes, std::uint64_t length);
  bool addPayload32(std::uint32_t value);
  bool addPayload16(std::uint16_t value);
  bool addPayload8(std::uint8_t value);

  std::uint64_t length() const override;
  std::uint32_t messageID() const { return _ID; }
  void markAsConsumed() { _consumed = true; }
  bool isConsumed() const { return _consumed; }

  // A read buffer viewing this content without copying; it keeps this buffer alive.
  std::shared_ptr<QXReadData> readData();

  // The content's length (32-bit little-endian) and a FastLZ block of it; null when refused.
  std::shared_ptr<QXWriteData> compressedWriteData() const;
  std::shared_ptr<QXWriteData> compressedWriteDataWithLevel(std::int32_t level) const;

  // Frames the content: channel, type, 16-bit length, payload.
  bool makeMessageForChannel(std::uint8_t channel, std::uint8_t type);
  bool makeMessageSegment(std::uint8_t index) { return makeMessageForChannel(1, index); }
  // Appends one whole framed message to a growable buffer.
  bool appendMessageWithBytes(const void* bytes, std::uint64_t length, std::uint8_t channel, std::uint8_t type);

  std::string description() const override;

  // The datagram message identifier, written directly by the application.
  std::uint32_t _ID = 0;

 protected:
  std::string_view className() const override { return "QXWriteData"; }
  std::string internalDescription() const override;

 private:
  bool initWithPayload(std::uint64_t length, std::uint64_t headerCapacity);

  std::uint64_t _headerCapacity = 0;
  std::uint8_t* _payloadEnd = nullptr;  // null for a fixed buffer
  bool _consumed = false;
};

// The engine calls a read buffer makes of an engine message; the real ones unless a test says otherwise.
struct QXReadDataMessageFunctions {
  SorvikResult (*get_header)(const sorvik_message_t*, sorvik_message_header_t**) = &sorvik_message_get_header;
  SorvikResult (*get_payload)(const sorvik_message_t*, const std::uint8_t**) = &sorvik_message_get_payload;
  void (*header_free)(sorvik_message_header_t*) = &sorvik_message_header_free;
  void (*message_free)(sorvik_message_t*) = &sorvik_message_free;
};

class QXReadData : public QXData {
 public:
  explicit QXReadData(Passkey key) : QXData(key) {}
  ~QXReadData() override;

  // Takes over `message` (null gives an empty buffer) and views its payload. Throws the panic
  // exception when the engine reports a failure caught at its boundary.
  static std::shared_ptr<QXReadData> readDataWithSorvikMessage(sorvik_message_t* message,
                                                               const QXReadDataMessageFunctions& functions = {});
  static std::shared_ptr<QXReadData> readDataWithBytesNoCopy(std::uint8_t* bytes, std::uint64_t length,
                                                             bool freeWhenDone);
  static std::shared_ptr<QXReadData> readDataWithBytes(const void* bytes, std::uint64_t length);
  static std::shared_ptr<QXReadData> readDataWithWriteData(const QXWriteData& writeData);
  // Empty and without bytes until reuseWithBytes points it at a (borrowed) block.
  static std::shared_ptr<QXReadData> reusableReadData();
  void reuseWithBytes(std::uint8_t* bytes, std::uint64_t length);
  // A block that is itself one payload of the given packet, channel and type.
  static std::shared_ptr<QXReadData> messageWithBytesNoCopy(std::uint8_t* bytes, std::uint64_t length,
                                                            bool freeWhenDone, std::uint32_t packetSequenceNumber,
                                                            std::uint8_t channel, std::uint8_t type);
  void reuseWithBytes(std::uint8_t* bytes, std::uint64_t length, std::uint32_t packetSequenceNumber,
                      std::uint8_t channel, std::uint8_t type);

  // Little-endian reads from the front. Past the end: all ones (or -1.0), an Error line, no move.
  std::uint8_t consume8();
  std::uint16_t consume16();
  std::uint32_t consume32();
  std::uint64_t consume64();
  float consumeFloat();
  double consumeDouble();
  // The next `count` bytes, skipped over; null when fewer remain.
  const std::uint8_t* consumeBytes(std::uint64_t count);
  // Copies the next `count` bytes to `destination` (when given), moves past them when `consume`,
  // and gives `destination`; null, with nothing copied and no move, when fewer remain.
  void* copyBytes(std::uint64_t count, void* destination, bool consume);

  std::vector<std::uint8_t> data() const;
  // Valid while this buffer lives.
  std::span<const std::uint8_t> dataNoCopy() const;
  // The content as JSON text of an object or an array; none when it is not.
  std::optional<sorvik_utils::json::Value> json() const;
  std::optional<sorvik_utils::json::Value> propertyList() const;

  // A new buffer with the content of the compressed form QXWriteData makes; null when it is not one.
  std::shared_ptr<QXReadData> uncompressedReadData() const;
  // A new buffer owning a copy of the content; its message info points into the copy.
  std::shared_ptr<QXReadData> copy() const;

  // Framing.
  static bool getMessageInfo(QXMessageInfo* info, std::uint8_t* bytes, std::uint64_t length);
  bool parseMessage();
  std::shared_ptr<QXReadData> nextMessage();
  std::shared_ptr<QXReadData> childMessage();
  bool parsePacket();
  std::int64_t compareToPacket(const QXReadData& other) const;
  bool isSegmentHead() const;
  bool isSegmentTrailer() const;
  bool isSegmented() const;
  bool isReusable() const { return _reusable; }

 protected:
  std::string_view className() const override { return "QXReadData"; }
  std::string internalDescription() const override;

 private:
  // A view of this buffer's first `length` content bytes, owned through this buffer.
  std::shared_ptr<QXReadData> viewOf(std::uint8_t* bytes, std::uint64_t length);
  void narrowToPayload();

  bool _reusable = false;
  sorvik_message_t* _message = nullptr;
  void (*_messageFree)(sorvik_message_t*) = nullptr;
};

}  // namespace framework::networking::data
