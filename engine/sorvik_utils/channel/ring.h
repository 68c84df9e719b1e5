// The ring channel: a bounded channel whose send never blocks. When the ring is full, the oldest
// message is displaced and handed back to the sender, which decides how to release it; so a fast
// producer never waits for a slow consumer, and the consumer always gets the newest messages.
//
// The sending end is a RingSender, the receiving end an ordinary Receiver (copies share out the
// messages, each taken by one; Select works on it). As with the other kinds, a send fails and
// hands its message back once every receiver is gone, and receivers drain what is left before
// they see the channel disconnected. Both ends may be copied to any number of threads.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "sorvik_utils/channel.h"

namespace sorvik_utils::channel {

template <typename T>
class RingSender {
 public:
  RingSender() = default;
  RingSender(const RingSender& other) : chan_(other.chan_) {
    if (chan_) chan_->add_sender();
  }
  RingSender(RingSender&& other) noexcept : chan_(std::exchange(other.chan_, nullptr)) {}
  RingSender& operator=(RingSender other) noexcept {
    std::swap(chan_, other.chan_);
    return *this;
  }
  ~RingSender() {
    if (chan_) chan_->release_sender();
  }

  // Never blocks. On success, the oldest message when this one displaced it.
  std::expected<std::optional<T>, SendError<T>> send(T value) const {
    if (!chan_) return std::unexpected(SendError<T>{std::move(value)});
    return chan_->send_displacing(std::move(value));
  }

  std::size_t len() const { return chan_ ? chan_->len() : 0; }
  std::size_t capacity() const { return chan_ ? *chan_->capacity() : 0; }
  // True when every receiver is gone (or this handle is empty).
  bool is_disconnected() const { return !chan_ || chan_->is_disconnected_for_senders(); }

 private:
  template <typename U>
  friend std::pair<RingSender<U>, Receiver<U>> ring(std::size_t capacity);

  explicit RingSender(std::shared_ptr<internal::BufferedChan<T>> chan) : chan_(std::move(chan)) {}

  std::shared_ptr<internal::BufferedChan<T>> chan_;
};

// A ring of `capacity` messages. Throws std::invalid_argument for capacity 0, which could hold
// nothing to displace.
template <typename T>
std::pair<RingSender<T>, Receiver<T>> ring(std::size_t capacity) {
  if (capacity == 0) throw std::invalid_argument("a ring channel needs a capacity of at least 1");
  auto chan = std::make_shared<internal::BufferedChan<T>>(capacity);
  return {RingSender<T>(chan), Receiver<T>(std::shared_ptr<internal::RecvSource<T>>(chan))};
}

}  // namespace sorvik_utils::channel
