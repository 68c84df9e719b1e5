/*
 * Keeps message bytes in one block and moves marks over it to add to them. In QXWriteData _memory
 * is the start of the block, _head the first byte in use and _payloadEnd, set in growing buffers
 * alone, the end of what was written; the room between _memory and _head is left for headers. A
 * buffer is created by a factory, filled with payload, and framed last, as the frame records the
 * length reached so far and goes in front. Allocating factories give null when memory runs out,
 * and refused additions are logged and answered with false.
 */
#include "framework/Networking/Data/qx_data.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/Foundation/qx_json_serialization.h"
#include "framework/Networking/Data/internal/fault_log.h"
#include "sorvik_codec/fastlz/fastlz.h"

namespace framework::networking::data {

using internal::log_assertion;
using internal::log_error;

namespace {

// The C allocator, as free-when-done blocks are released with free(); never null for 0 bytes.
std::uint8_t* allocate(std::uint64_t size) { return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)); }

// ceil(n * 1.05), the product narrowed to a 32-bit float before rounding up, as both compressed
// forms size their output.
std::uint64_t five_percent_more(std::uint64_t n) {
  // For 50 bytes the product is 52.5 and the result 53. A float holds whole numbers exactly up to
  // 2^24, so for larger inputs the result is near five percent and not exact.
  return static_cast<std::uint64_t>(std::ceil(static_cast<float>(static_cast<double>(n) * 1.05)));
}

}  // namespace

// --- QXData ---

QXData::~QXData() { std::free(_memoryToFree); }

// With freeWhenDone the object takes over the block and releases it with free(), so it must come
// from malloc(); without it the caller must keep the bytes alive as long as the object uses them.
std::shared_ptr<QXData> QXData::dataWithBytesNoCopy(std::uint8_t* bytes, std::uint64_t length, bool freeWhenDone) {
  auto data = std::make_shared<QXData>(Passkey{});
  data->initWithBytesNoCopy(bytes, length, freeWhenDone);
  return data;
}

std::shared_ptr<QXData> QXData::dataWithLength(std::uint64_t length) {
  auto data = std::make_shared<QXData>(Passkey{});
  if (!data->initWithLength(length)) return nullptr;
  return data;
}

// _memoryToFree stays null for borrowed bytes, and the destructor's free() then does nothing. A
// null pointer is recorded with size 0, whatever length says.
void QXData::initWithBytesNoCopy(std::uint8_t* bytes, std::uint64_t length, bool freeWhenDone) {
  _memoryToFree = freeWhenDone ? bytes : nullptr;
  _memory = _head = bytes;
  _memorySize = bytes == nullptr ? 0 : length;
}

bool QXData::initWithLength(std::uint64_t length) {
  std::uint8_t* block = allocate(length);
  if (block == nullptr) return false;
  initWithBytesNoCopy(block, length, true);
  return true;
}

// Once the memory has been marked invalid the old pointer is not given out: the access is logged
// and the caller gets null, just as length() then gives 0.
std::uint8_t* QXData::bytes() const {
  if (_memoryInvalid) {
    log_assertion("!_memoryInvalid", "-[QXData bytes]", "invalid memory");
    log_error("Invalid memory for {}", description());
    return nullptr;
  }
  return _head;
}

std::uint64_t QXData::length() const {
  if (_memoryInvalid) {
    log_assertion("!_memoryInvalid", "-[QXData length]", "invalid memory");
    log_error("Invalid memory, will return 0");
    return 0;
  }
  return contentLength();
}

std::string QXData::description() const {
  // The flag is tested first because length() would log an assertion for invalid memory, and
  // bytes() calls this method in just that state.
  const std::string memory = _memoryInvalid ? std::string("invalid memory") : fmt::format("len:{}", length());
  return fmt::format("<{}:{} {} pk#:{} {}>", className(), fmt::ptr(this), memory, _packetInfo.sequenceNumber,
                     internalDescription());
}

// --- QXWriteData ---

bool QXWriteData::initWithPayload(std::uint64_t length, std::uint64_t headerCapacity) {
  if (length == 0) {
    log_assertion("len > 0", "-[QXWriteData __initWithLength:headerCapacity:]",
                  "You tried to initialize an empty QXData!");
  }
  // Keeps the sum below from wrapping round to a small block.
  if (length > UINT64_MAX - headerCapacity) return false;
  std::uint8_t* block = allocate(length + headerCapacity);
  if (block == nullptr) return false;
  initWithBytesNoCopy(block, length + headerCapacity, true);
  // With 16 bytes of header room and 10 of payload, for example, the block has 26 bytes and _head
  // starts at offset 16.
  _head = block + headerCapacity;
  _headerCapacity = headerCapacity;
  return true;
}

std::shared_ptr<QXWriteData> QXWriteData::withLength(std::uint64_t length, std::uint64_t headerCapacity) {
  auto data = std::make_shared<QXWriteData>(Passkey{});
  if (!data->initWithPayload(length, headerCapacity)) return nullptr;
  return data;
}

std::shared_ptr<QXWriteData> QXWriteData::withBytes(const void* bytes, std::uint64_t length,
                                                    std::uint64_t headerCapacity) {
  auto data = withLength(length, headerCapacity);
  if (data != nullptr && length > 0) std::memcpy(data->_head, bytes, length);
  return data;
}

std::shared_ptr<QXWriteData> QXWriteData::writeDataWithLength(std::uint64_t length) {
  return withLength(length, QXWriteDataDefaultHeaderLength);
}

std::shared_ptr<QXWriteData> QXWriteData::writeDataWithBytes(const void* bytes, std::uint64_t length) {
  return withBytes(bytes, length, QXWriteDataDefaultHeaderLength);
}

std::shared_ptr<QXWriteData> QXWriteData::writeDataWithData(std::span<const std::uint8_t> data) {
  return writeDataWithBytes(data.data(), data.size());
}

std::shared_ptr<QXWriteData> QXWriteData::writeDataWithReadData(const QXReadData& readData) {
  const auto content = readData.dataNoCopy();
  return writeDataWithBytes(content.data(), content.size());
}

std::shared_ptr<QXWriteData> QXWriteData::writeDataWithPayloadCapacity(std::uint64_t capacity) {
  auto data = writeDataWithLength(capacity);
  // A set _payloadEnd is what makes the buffer a growing one: length() is now 0 and addPayload()
  // may fill it up to the capacity.
  if (data != nullptr) data->_payloadEnd = data->_head;
  return data;
}

std::shared_ptr<QXWriteData> QXWriteData::writeDataWithJSON(const sorvik_utils::json::Value& object) {
  const auto text = framework::foundation::dataWithJSONObject(object);
  if (!text) {
    log_error("dataWithJSONObject failed: {}", text.error().description);
    return nullptr;
  }
  return writeDataWithBytes(text->data(), text->size());
}

std::shared_ptr<QXWriteData> QXWriteData::writeDataWithPropertyList(const sorvik_utils::json::Value& object) {
  const auto text = framework::foundation::dataWithJSONObject(object);
  if (!text) {
    log_error("propertyListSerialization failed: {}", text.error().description);
    return nullptr;
  }
  return writeDataWithBytes(text->data(), text->size());
}

std::shared_ptr<QXWriteData> QXWriteData::writeDataWithMessages(const std::vector<std::shared_ptr<QXData>>& messages) {
  std::uint64_t total = 0;
  for (const auto& message : messages) total += message->length();
  auto data = writeDataWithPayloadCapacity(total);
  if (data == nullptr) return nullptr;
  for (const auto& message : messages) {
    // Empty messages are passed over, as addPayload() treats a length of 0 as an error.
    if (const std::uint64_t n = message->length(); n > 0) data->addPayload(message->bytes(), n);
  }
  return data;
}

std::shared_ptr<QXWriteData> QXWriteData::messageForChannel(std::uint8_t channel, std::uint8_t type,
                                                            const std::vector<std::shared_ptr<QXData>>& messages) {
  auto data = writeDataWithMessages(messages);
  if (data != nullptr) data->makeMessageForChannel(channel, type);
  return data;
}

// Headers grow downwards from _head, so the one added last comes first in the finished bytes and
// fields must be added in reverse order. Nothing is written when the room left is too small.
bool QXWriteData::addHeader(const void* bytes, std::uint64_t length) {
  if (_consumed) {
    log_error("Cannot add header to consumed data. Are you trying to send the same QXWriteData again?");
    return false;
  }
  if (static_cast<std::uint64_t>(_head - _memory) < length) {
    log_error("Cannot addHeader of len:{} out space, current header size:{}", length, headerLength());
    return false;
  }
  _head -= length;
  if (length > 0) std::memcpy(_head, bytes, length);
  return true;
}

bool QXWriteData::addHeader32(std::uint32_t value) {
  // Least significant byte first on every machine: 0x01020304 becomes 04 03 02 01.
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return addHeader(b, sizeof b);
}

bool QXWriteData::addHeader16(std::uint16_t value) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  return addHeader(b, sizeof b);
}

bool QXWriteData::addHeader8(std::uint8_t value) { return addHeader(&value, 1); }

// The capacity less the room still free: with 16 bytes of room and _head at offset 12, four bytes
// of headers are in use.
std::uint64_t QXWriteData::headerLength() const {
  return _headerCapacity - static_cast<std::uint64_t>(_head - _memory);
}

bool QXWriteData::addPayload(const void* bytes, std::uint64_t length) {
  static constexpr std::string_view method = "-[QXWriteData addPayload:length:]";
  if (length == 0) {
    log_assertion("NO", method, "length is 0");
    return false;
  }
  if (_payloadEnd == nullptr) {
    log_assertion("NO", method, "WriteData is static. You need to use -initWithPayloadCapacity:");
    return false;
  }
  // Compares with the room left rather than adding to the pointer, so a huge length cannot wrap
  // round.
  if (length > static_cast<std::uint64_t>(end() - _payloadEnd)) {
    log_assertion("NO", method, "Out of mem bounds");
    return false;
  }
  std::memcpy(_payloadEnd, bytes, length);
  _payloadEnd += length;
  return true;
}

bool QXWriteData::addPayload32(std::uint32_t value) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return addPayload(b, sizeof b);
}

bool QXWriteData::addPayload16(std::uint16_t value) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  return addPayload(b, sizeof b);
}

bool QXWriteData::addPayload8(std::uint8_t value) { return addPayload(&value, 1); }

std::uint64_t QXWriteData::length() const {
  // Measured from _head, so headers already added are part of the length.
  if (_payloadEnd != nullptr) return static_cast<std::uint64_t>(_payloadEnd - _head);
  return QXData::length();
}

// The view shares these bytes and is given a reference to this object, so that the block lives as
// long as the view needs it. It covers what is in use now; headers added later lie outside it.
std::shared_ptr<QXReadData> QXWriteData::readData() {
  auto view = QXReadData::readDataWithBytesNoCopy(_head, length(), false);
  view->setStorageDataObject(shared_from_this());
  return view;
}

std::shared_ptr<QXWriteData> QXWriteData::compressedWriteData() const { return compressedWriteDataWithLevel(2); }

// The result is the original length in four bytes, placed in the header room, followed by the
// FastLZ block. Data under 16 bytes is refused.
std::shared_ptr<QXWriteData> QXWriteData::compressedWriteDataWithLevel(std::int32_t level) const {
  namespace fastlz = sorvik_codec::fastlz;
  const std::uint64_t n = length();
  if (n < 16) {
    log_error("data is too small to be compressed");
    return nullptr;
  }
  // Only levels 1 and 2 exist; another would leave a length prefix with no block that reads as valid.
  if (level != 1 && level != 2) {
    log_error("unsupported compression level {}", level);
    return nullptr;
  }
  // FastLZ wants at least 66 bytes of output; the codec is given the room and stops at its end.
  const std::uint64_t capacity = std::max<std::uint64_t>(five_percent_more(n), 66);
  auto out = writeDataWithPayloadCapacity(capacity);
  if (out == nullptr) return nullptr;
  const auto written = fastlz::compress(std::span<const std::uint8_t>(_head, n), std::span(out->_head, capacity),
                                        level == 1 ? fastlz::Level::One : fastlz::Level::Two);
  if (!written) {
    log_error("memory smashing! compressLen({}) < outSize({})", fastlz::max_compressed_size(n), capacity);
    return nullptr;
  }
  // The limit applies to the compressed size, so larger input passes if it shrinks enough.
  if (*written >= 65535) {
    log_error("data is too large cant be above {} it's {}", 65535, n);
    return nullptr;
  }
  out->_payloadEnd = out->_head + *written;
  out->addHeader32(static_cast<std::uint32_t>(n));
  return out;
}

bool QXWriteData::makeMessageForChannel(std::uint8_t channel, std::uint8_t type) {
  if (_consumed) {
    log_error("writedata consumed already");
    return false;
  }
  // Channels 0 to 10 are valid.
  if (channel >= 11) {
    log_error("invalid channel, given {}", channel);
    return false;
  }
  const std::uint64_t n = length();
  // The header holds 16 bits of length: a longer payload cannot be framed faithfully.
  if (n > 0xFFFF) {
    log_error("payload of {} bytes too long to frame, at most {}", n, 0xFFFF);
    return false;
  }
  _messageInfo.channel = channel;
  _messageInfo.type = type;
  // Taken before the header is added, since bytes() moves down with _head.
  _messageInfo.payload = bytes();
  _messageInfo.payloadLength = static_cast<std::uint16_t>(n);
  if (_messageInfo.payloadLength == 0) {
    log_assertion("_messageInfo.payloadLength > 0", "-[QXWriteData makeMessageForChannel:type:]",
                  fmt::format("_messageInfo.payloadLength is {}", _messageInfo.payloadLength));
  }
  _messageInfo.payloadHeaderLength = _messageInfo.payloadLength;
  // Added backwards, so that the bytes read channel, type, length: a payload of 5 bytes for
  // channel 3, type 1 is preceded by 03 01 05 00.
  if (!addHeader16(_messageInfo.payloadLength)) {
    log_error("cannot add payloadLen");
    return false;
  }
  if (!addHeader8(type)) {
    log_error("cannot add type");
    return false;
  }
  if (!addHeader8(channel)) {
    log_error("cannot add channel");
    return false;
  }
  return true;
}

// Writes the same four-byte header forwards into the payload, which lets one buffer hold several
// messages. It needs a growing buffer, and the first part that does not fit ends the chain.
bool QXWriteData::appendMessageWithBytes(const void* bytes, std::uint64_t length, std::uint8_t channel,
                                         std::uint8_t type) {
  return addPayload8(channel) && addPayload8(type) && addPayload16(static_cast<std::uint16_t>(length)) &&
         addPayload(bytes, length);
}

std::string QXWriteData::description() const {
  if (_consumed) return fmt::format("<{}:{} consumed>", className(), fmt::ptr(this));
  return QXData::description();
}

std::string QXWriteData::internalDescription() const {
  if (_messageInfo.channel == 1) return fmt::format("segment:{} ID:{}", _messageInfo.type, _ID);
  return fmt::format("ch:{} t:{} ID:{}", _messageInfo.channel, _messageInfo.type, _ID);
}

}  // namespace framework::networking::data
