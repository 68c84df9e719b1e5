// EventStream: the receiving side of the tablet's acknowledged record stream on channel 4. A
// payload is a first sequence number and 40-byte slots; the stream keeps the number of the last
// slot taken (the expected number, which is acknowledged) and queues only records it has not
// taken before. A copy that arrives late (its last slot at most kLateWindow below the expected
// number) takes nothing and leaves the expected number alone; a payload farther below is a sender
// that restarted its numbering and is taken whole. Plain logic, used by one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvik_net/protocol/network_message.h"

namespace sorvik_services_server::event {

inline constexpr std::uint32_t kLateWindow = 1024;
inline constexpr std::size_t kSlotSize = 40;

struct InputServiceError {
  enum class Kind : std::uint8_t { UnknownError, InvalidMessageType };
  Kind kind = Kind::UnknownError;
  std::uint8_t message_type = 0;
  // "Unknown error", "Invalid message type was received: {}".
  std::string text() const;
};

// What a payload did to the stream.
enum class Taken { New, Late };

template <typename T>
class EventStream {
 public:
  // T::try_from(span of 40 bytes) gives the record or an error.
  static EventStream with_capacity(std::size_t capacity) { return EventStream(capacity); }

  std::expected<Taken, InputServiceError> update_with_message(const sorvik_net::protocol::NetworkMessage& message) {
    return update_with_payload(message.message_payload_slice());
  }

  std::expected<Taken, InputServiceError> update_with_payload(std::span<const std::uint8_t> payload);

  // The oldest queued record.
  std::optional<T> pop_front() {
    if (size_ == 0) return std::nullopt;
    std::optional<T> out(std::move(*slots_[head_]));
    slots_[head_].reset();
    head_ = (head_ + 1) % slots_.size();
    --size_;
    return out;
  }

  std::size_t len() const { return size_; }
  std::uint32_t expected_number() const { return expected_; }
  // Channel 4, type 1, message id 0, the expected number little-endian.
  sorvik_net::protocol::ServiceMessage ack_message() const;

 private:
  explicit EventStream(std::size_t capacity) : slots_(capacity == 0 ? 1 : capacity) {}

  void push_back(T value) {
    if (size_ == slots_.size()) (void)pop_front();
    slots_[(head_ + size_) % slots_.size()].emplace(std::move(value));
    ++size_;
  }

  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::uint32_t expected_ = 0;
};

// Logs the refused payload; kept out of the template so the log facade stays in the .cpp.
void log_invalid_payload(std::size_t extra);
void log_short_payload(std::size_t length);
sorvik_net::protocol::ServiceMessage make_ack(std::uint32_t expected);

template <typename T>
std::expected<Taken, InputServiceError> EventStream<T>::update_with_payload(std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) {
    log_short_payload(payload.size());
    return std::unexpected(InputServiceError{});
  }
  const std::uint32_t first = sorvik_net::protocol::get_u32_le(payload.data());
  const auto body = payload.subspan(4);
  const std::size_t n = body.size() / kSlotSize;
  if (const std::size_t r = body.size() % kSlotSize; r != 0) {
    log_invalid_payload(r);
    return std::unexpected(InputServiceError{});
  }
  const std::uint32_t end = first + static_cast<std::uint32_t>(n);
  const std::uint32_t last = end - 1;
  if (n > 0) {
    // How far the last slot lies below the expected number, wrapping; 0 when not below.
    const std::uint32_t below = expected_ - last;
    const bool skip_rule_applies = first <= expected_ && expected_ < end;
    if (!skip_rule_applies && below != 0 && below <= kLateWindow) return Taken::Late;
  }
  std::uint32_t skip = (first <= expected_ && expected_ < end) ? expected_ - first : 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto record = T::try_from(body.subspan(i * kSlotSize, kSlotSize));
    if (!record) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    push_back(std::move(*record));
  }
  expected_ = last;
  return Taken::New;
}

template <typename T>
sorvik_net::protocol::ServiceMessage EventStream<T>::ack_message() const {
  return make_ack(expected_);
}

}  // namespace sorvik_services_server::event
