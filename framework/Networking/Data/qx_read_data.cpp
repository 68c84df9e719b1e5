/*
 * Turns received bytes into messages that are read front to back. The factories take over an
 * engine message, borrow or adopt a block, or copy one; the consume calls then move _head towards
 * the end of the block. For framed input, parsePacket takes the sequence number, parseMessage
 * narrows the buffer to the first frame's payload, and nextMessage and childMessage give views of
 * the frame after it or inside it. Such a view keeps its parent alive. JSON parsing, decompression
 * and copying work on the content still unread.
 */
#include <fmt/format.h>

#include <cstdlib>
#include <chrono>
#include <cstring>

#include "framework/Foundation/qx_json_serialization.h"
#include "framework/Networking/Data/internal/fault_log.h"
#include "framework/Networking/Data/qx_data.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "sorvik_codec/fastlz/fastlz.h"

namespace framework::networking::data {

using internal::log_assertion;
using internal::log_error;

namespace {

// A FastLZ instruction of either level yields at most 255 bytes per byte of block (a length
// byte of 255 adds 255 output bytes): a larger claim is no block of these bytes.
constexpr std::uint64_t kMaxExpansion = 255;
// No peer's message is meant to expand past this, whatever its block could hold.
constexpr std::uint64_t kMaxUncompressedLength = 16u << 20;

template <typename T>
T read_le(const std::uint8_t* p) {
  T value = 0;
  // The byte is widened to T before the shift, because shifting an int by 32 or more bits, as the
  // 64-bit read needs, is undefined.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  return value;
}

}  // namespace

QXReadData::~QXReadData() {
  // The payload bytes belong to the engine message, so it is released no earlier than the buffer
  // that views them.
  if (_message != nullptr && _messageFree != nullptr) _messageFree(_message);
}

std::shared_ptr<QXReadData> QXReadData::readDataWithSorvikMessage(sorvik_message_t* message,
                                                                  const QXReadDataMessageFunctions& functions) {
  auto data = std::make_shared<QXReadData>(Passkey{});
  if (message == nullptr) return data;
  // Ownership is recorded before the first engine call, so the message is also freed when
  // raiseIfPanic throws or an error returns early.
  data->_message = message;
  data->_messageFree = functions.message_free;
  sorvik_message_header_t* header = nullptr;
  {
    const runtime::QXSorvikCoreResult result(functions.get_header(message, &header));
    result.raiseIfPanic();
    if (result.isError() || header == nullptr) {
      log_error("Error getting message header: {}", result.coreCode());
      return data;
    }
  }
  // The fields are copied out because the header is freed just below, before the payload is
  // fetched.
  data->_messageInfo.channel = header->channel;
  data->_messageInfo.type = header->msg_type;
  data->_messageInfo.payloadLength = header->payload_len;
  functions.header_free(header);
  const std::uint8_t* payload = nullptr;
  {
    const runtime::QXSorvikCoreResult result(functions.get_payload(message, &payload));
    result.raiseIfPanic();
    if (result.isError() || payload == nullptr) {
      log_error("Failed to get payload");
      return data;
    }
  }
  // The bytes stay the engine's; nothing here writes into them.
  auto* bytes = const_cast<std::uint8_t*>(payload);
  data->_messageInfo.payload = data->_memory = data->_head = bytes;
  // The payload call gives no length, so the header's is used. payloadHeaderLength stays 0 here,
  // which means an engine message counts as segmented by its channel alone.
  data->_memorySize = data->_messageInfo.payloadLength;
  return data;
}

std::shared_ptr<QXReadData> QXReadData::readDataWithBytesNoCopy(std::uint8_t* bytes, std::uint64_t length,
                                                                bool freeWhenDone) {
  auto data = std::make_shared<QXReadData>(Passkey{});
  data->initWithBytesNoCopy(bytes, length, freeWhenDone);
  return data;
}

std::shared_ptr<QXReadData> QXReadData::readDataWithBytes(const void* bytes, std::uint64_t length) {
  auto data = std::make_shared<QXReadData>(Passkey{});
  if (!data->initWithLength(length)) return nullptr;
  // The guard lets an empty source pass a null pointer, which memcpy does not allow even for zero
  // bytes.
  if (length > 0) std::memcpy(data->_memory, bytes, length);
  return data;
}

std::shared_ptr<QXReadData> QXReadData::readDataWithWriteData(const QXWriteData& writeData) {
  return readDataWithBytes(writeData.bytes(), writeData.length());
}

std::shared_ptr<QXReadData> QXReadData::reusableReadData() {
  auto data = std::make_shared<QXReadData>(Passkey{});
  data->_reusable = true;
  data->_memoryInvalid = true;
  return data;
}

void QXReadData::reuseWithBytes(std::uint8_t* bytes, std::uint64_t length) {
  // The check does not return: a buffer that is not reusable gets its line and is repointed all
  // the same.
  if (!_reusable) log_assertion("_reusable", "-[QXReadData reuseWithBytes:length:]", "QXReadData is not reusable");
  // Releases a block the buffer owned before the borrowed one takes its place; free() of null does
  // nothing.
  std::free(_memoryToFree);
  initWithBytesNoCopy(bytes, length, false);
  _memoryInvalid = false;
}

std::shared_ptr<QXReadData> QXReadData::messageWithBytesNoCopy(std::uint8_t* bytes, std::uint64_t length,
                                                               bool freeWhenDone, std::uint32_t packetSequenceNumber,
                                                               std::uint8_t channel, std::uint8_t type) {
  auto data = readDataWithBytesNoCopy(bytes, length, freeWhenDone);
  data->_packetInfo.sequenceNumber = packetSequenceNumber;
  data->_messageInfo.channel = channel;
  data->_messageInfo.type = type;
  data->_messageInfo.payload = bytes;
  // Declared and present lengths are set equal, so the message does not look cut short to
  // isSegmented.
  data->_messageInfo.payloadLength = data->_messageInfo.payloadHeaderLength = static_cast<std::uint16_t>(length);
  return data;
}

void QXReadData::reuseWithBytes(std::uint8_t* bytes, std::uint64_t length, std::uint32_t packetSequenceNumber,
                                std::uint8_t channel, std::uint8_t type) {
  reuseWithBytes(bytes, length);
  _packetInfo.sequenceNumber = packetSequenceNumber;
  _messageInfo.channel = channel;
  _messageInfo.type = type;
  _messageInfo.payload = bytes;
  _messageInfo.payloadLength = _messageInfo.payloadHeaderLength = static_cast<std::uint16_t>(length);
}

// --- reading ---

void* QXReadData::copyBytes(std::uint64_t count, void* destination, bool consume) {
  // Checked before anything is touched, so a failed read leaves _head where it was. With a null
  // destination the result is null on success too, and tells the caller nothing.
  if (count > contentLength()) return nullptr;
  if (destination != nullptr && count > 0) std::memcpy(destination, _head, count);
  if (consume) _head += count;
  return destination;
}

const std::uint8_t* QXReadData::consumeBytes(std::uint64_t count) {
  if (count > contentLength()) {
    log_error("consuming data out of memory boundaries");
    return nullptr;
  }
  const std::uint8_t* at = _head;
  _head += count;
  return at;
}

namespace {

template <typename T>
T consume_value(QXReadData& data, T preset, std::string_view name) {
  std::uint8_t raw[sizeof(T)];
  if (data.copyBytes(sizeof(T), raw, true) != raw) {
    log_error("Failed to consume {}", name);
    // The preset is also a possible value: consume8 gives 255 both for a byte FF and at the end of
    // the content.
    return preset;
  }
  T value;
  if constexpr (std::is_integral_v<T>) {
    value = read_le<T>(raw);
  } else {
    std::memcpy(&value, raw, sizeof(T));  // IEEE bits in the platform's (little-endian) order
  }
  return value;
}

}  // namespace

std::uint8_t QXReadData::consume8() { return consume_value<std::uint8_t>(*this, UINT8_MAX, "uint8_t"); }
std::uint16_t QXReadData::consume16() { return consume_value<std::uint16_t>(*this, UINT16_MAX, "uint16_t"); }
std::uint32_t QXReadData::consume32() { return consume_value<std::uint32_t>(*this, UINT32_MAX, "uint32_t"); }
std::uint64_t QXReadData::consume64() { return consume_value<std::uint64_t>(*this, UINT64_MAX, "uint64_t"); }
float QXReadData::consumeFloat() { return consume_value<float>(*this, -1.0f, "float"); }
double QXReadData::consumeDouble() { return consume_value<double>(*this, -1.0, "double"); }

std::vector<std::uint8_t> QXReadData::data() const {
  const auto view = dataNoCopy();
  return {view.begin(), view.end()};
}

std::span<const std::uint8_t> QXReadData::dataNoCopy() const {
  const std::uint8_t* at = bytes();
  if (at == nullptr) return {};
  return {at, contentLength()};
}

namespace {

std::optional<sorvik_utils::json::Value> parse_container(std::span<const std::uint8_t> bytes, std::string& error) {
  auto parsed =
      framework::foundation::JSONObjectWithText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!parsed) {
    error = std::move(parsed.error().description);
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace

std::optional<sorvik_utils::json::Value> QXReadData::json() const {
  std::string error;
  // The parser's reason is dropped without a log line; propertyList reads the same text but
  // reports it.
  return parse_container(dataNoCopy(), error);
}

std::optional<sorvik_utils::json::Value> QXReadData::propertyList() const {
  std::string error;
  auto value = parse_container(dataNoCopy(), error);
  // A peer decides what its payloads hold, and may send the same broken one again and again.
  static sorvik_utils::log::RateLimit unreadable{std::chrono::minutes(1)};
  // The limiter is a function static, so all buffers share it, not one each.
  if (!value) unreadable.error(internal::kLogTarget, "Failed to read plist: {}", error);
  return value;
}

std::shared_ptr<QXReadData> QXReadData::uncompressedReadData() const {
  const auto content = dataNoCopy();
  // Shorter than its length prefix, or no block after it: nothing to read.
  if (content.size() <= 4) return nullptr;
  const std::uint32_t claimed = read_le<std::uint32_t>(content.data());
  // A block of 10 bytes may claim up to 2,550 bytes; a claim of 2,551 is refused before any
  // allocation.
  const auto block = content.subspan(4);
  // The claim is the peer's: nothing is allocated for more than the block can expand to.
  if (claimed > kMaxUncompressedLength || claimed > block.size() * kMaxExpansion) {
    log_error("fastlz_decompress failed");
    return nullptr;
  }
  // Taken from malloc because the new buffer releases it with free(). A claim of 0 asks for one
  // byte, since malloc(0) may return null and look like a failed allocation.
  auto* out = static_cast<std::uint8_t*>(std::malloc(claimed == 0 ? 1 : claimed));
  if (out == nullptr) return nullptr;
  const auto n = sorvik_codec::fastlz::decompress_any_level(block, std::span(out, claimed));
  if (!n || *n == 0) {
    log_error("fastlz_decompress failed");
    std::free(out);
    return nullptr;
  }
  // The claim is just the room for decoding; the content length is what the block really gave,
  // which may be less.
  return readDataWithBytesNoCopy(out, *n, true);
}

std::shared_ptr<QXReadData> QXReadData::copy() const {
  const auto content = dataNoCopy();
  // Copies from _head on, so bytes already consumed are left out and offsets in the copy count
  // from _head.
  auto copied = readDataWithBytes(content.data(), content.size());
  if (copied == nullptr) return nullptr;
  copied->_packetInfo = _packetInfo;
  copied->_messageInfo = _messageInfo;
  // Pointers into the source's content move to the same place in the copy; others cannot follow.
  const auto rebase = [&](std::uint8_t* p) -> std::uint8_t* {
    if (p == nullptr || p < _head || p > end()) return nullptr;
    return copied->_memory + (p - _head);
  };
  copied->_messageInfo.payload = rebase(_messageInfo.payload);
  copied->_messageInfo.next = rebase(_messageInfo.next);
  if (copied->_messageInfo.next == nullptr) copied->_messageInfo.nextLength = 0;
  return copied;
}

// --- framing ---

bool QXReadData::getMessageInfo(QXMessageInfo* info, std::uint8_t* bytes, std::uint64_t length) {
  if (length < QXMessageHeaderLength) return false;
  info->channel = bytes[0];
  info->type = bytes[1];
  info->payloadHeaderLength = read_le<std::uint16_t>(bytes + 2);
  info->payload = bytes + QXMessageHeaderLength;
  // With 10 bytes declared, end is 14. A length of 9 leaves 5 payload bytes present and no next;
  // 14 is an exact fit; 20 puts next at offset 14 with 6 bytes left.
  const std::uint64_t end = info->payloadHeaderLength + QXMessageHeaderLength;
  if (length < end) {
    info->payloadLength = static_cast<std::uint16_t>(length - QXMessageHeaderLength);
    info->next = nullptr;
    info->nextLength = 0;
  } else if (length == end) {
    info->payloadLength = info->payloadHeaderLength;
    info->next = nullptr;
    info->nextLength = 0;
  } else {
    info->payloadLength = info->payloadHeaderLength;
    info->next = bytes + end;
    info->nextLength = length - end;
  }
  return true;
}

void QXReadData::narrowToPayload() {
  // Shuts the frame header and later messages out of further reads; they stay reachable through
  // _messageInfo.next. _memoryToFree is left alone, so an owned block is still freed from its
  // start.
  _memory = _head = _messageInfo.payload;
  _memorySize = _messageInfo.payloadLength;
}

bool QXReadData::parseMessage() {
  std::uint8_t* at = bytes();
  // Parsing starts at _head, so a packet number must be consumed first. A second call would read
  // the payload itself as a frame.
  if (at == nullptr || !getMessageInfo(&_messageInfo, at, contentLength())) {
    log_error("Failed to read message header");
    return false;
  }
  narrowToPayload();
  return true;
}

std::shared_ptr<QXReadData> QXReadData::viewOf(std::uint8_t* bytes, std::uint64_t length) {
  auto view = readDataWithBytesNoCopy(bytes, length, false);
  // The view does not own its bytes; this reference keeps them alive. shared_from_this needs a
  // buffer already held by a shared_ptr, as the factories provide.
  view->setStorageDataObject(shared_from_this());
  view->_packetInfo.sequenceNumber = _packetInfo.sequenceNumber;
  return view;
}

std::shared_ptr<QXReadData> QXReadData::nextMessage() {
  if (_messageInfo.next == nullptr) return nullptr;
  if (_messageInfo.nextLength < QXMessageHeaderLength) {
    log_error("We have some data next, but is not large enough for message");
    log_error("_messageInfo.nextLength:{} < QXMessageHeaderLength:{}", _messageInfo.nextLength,
              QXMessageHeaderLength);
    return nullptr;
  }
  auto view = viewOf(_messageInfo.next, _messageInfo.nextLength);
  // The result can be ignored: the length check above already rules out the one case that fails.
  getMessageInfo(&view->_messageInfo, _messageInfo.next, _messageInfo.nextLength);
  view->narrowToPayload();
  view->_messageInfo.index = _messageInfo.index + 1;
  return view;
}

std::shared_ptr<QXReadData> QXReadData::childMessage() {
  std::uint8_t* at = bytes();
  // Reads may have used up part of the payload: with a payloadLength of 10 and 4 bytes consumed,
  // the child gets 6.
  const std::uint64_t n = std::min<std::uint64_t>(_messageInfo.payloadLength, at == nullptr ? 0 : contentLength());
  auto child = viewOf(at, n);
  child->parseMessage();
  // Returned even when no frame could be parsed; it then still views the unparsed bytes.
  return child;
}

bool QXReadData::parsePacket() {
  std::uint8_t raw[4];
  // Moves _head past the four bytes, so parseMessage can follow directly. With fewer left, neither
  // _head nor the number changes.
  if (copyBytes(sizeof raw, raw, true) != raw) return false;
  _packetInfo.sequenceNumber = read_le<std::uint32_t>(raw);
  return true;
}

std::int64_t QXReadData::compareToPacket(const QXReadData& other) const {
  // Widened to signed 64 bits so the difference can be negative: 3 against 5 gives -2. The order
  // is plainly numeric, so 0 sorts before 4294967295.
  return static_cast<std::int64_t>(_packetInfo.sequenceNumber) -
         static_cast<std::int64_t>(other._packetInfo.sequenceNumber);
}

bool QXReadData::isSegmentHead() const {
  return _messageInfo.payloadLength < _messageInfo.payloadHeaderLength && _messageInfo.channel == 1;
}

// Tests the channel alone, so it also holds for a segment head; ask isSegmentHead first to tell
// them apart.
bool QXReadData::isSegmentTrailer() const { return _messageInfo.channel == 1; }

bool QXReadData::isSegmented() const {
  // A message cut short on another channel counts too, though isSegmentHead is false for it.
  return _messageInfo.channel == 1 || _messageInfo.payloadLength < _messageInfo.payloadHeaderLength;
}

std::string QXReadData::internalDescription() const {
  return fmt::format("ch:{} type:{}{}", _messageInfo.channel, _messageInfo.type, _reusable ? " reusable" : "");
}

}  // namespace framework::networking::data
