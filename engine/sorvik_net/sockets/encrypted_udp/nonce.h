// Nonces of sealed datagrams: a 96-bit counter carried little-endian in the datagram's first 12
// bytes. NonceCounter hands out the send counter's values in order (shared by every handle of a
// socket); opening reads the nonce from the datagram's own prefix.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "sorvik_net/sockets/encrypted_udp/aead.h"

namespace sorvik_net::sockets::encrypted_udp {

__extension__ typedef unsigned __int128 U128;

// Sealing is refused from this counter value on; the send side renews its key before that.
inline constexpr U128 kNonceLimit = U128{1} << 48;
inline constexpr U128 kRekeyThreshold = kNonceLimit - 16;

// The send counter shared by the handles of a socket. It never passes kNonceLimit, so 64 bits hold
// it, and one atomic step hands out each value: sealing takes no lock.
class SendCounter {
 public:
  explicit SendCounter(U128 start = 0) : value_(clamped(start)) {}
  U128 load() const { return value_.load(std::memory_order_relaxed); }
  // A value at or past kNonceLimit is kept as kNonceLimit: sealing is refused either way.
  void store(U128 value) { value_.store(clamped(value), std::memory_order_relaxed); }
  // The value, then value + 1, in one step; nothing at kNonceLimit.
  std::optional<U128> advance();
  // The value, then 0, in one step.
  U128 reset() { return value_.exchange(0, std::memory_order_relaxed); }

 private:
  static std::uint64_t clamped(U128 value) {
    return static_cast<std::uint64_t>(value < kNonceLimit ? value : kNonceLimit);
  }
  std::atomic<std::uint64_t> value_;
};

// The value's low 96 bits, little-endian.
Nonce nonce_bytes(U128 value);
void write_nonce(U128 value, std::span<std::uint8_t, kNonceLen> out);
// Bytes 0-7 and 8-11 of a datagram, little-endian (the caller passes at least 12 bytes).
U128 nonce_value(const std::uint8_t* prefix);

class NonceCounter {
 public:
  explicit NonceCounter(std::shared_ptr<SendCounter> counter) : counter_(std::move(counter)) {}
  // The counter's value as a nonce, then counter + 1, in one step; nothing at kNonceLimit or more.
  std::optional<Nonce> advance();
  // The same, written straight into a datagram's prefix; false (nothing written) at the limit.
  bool advance_into(std::span<std::uint8_t, kNonceLen> out);

 private:
  std::shared_ptr<SendCounter> counter_;
};

}  // namespace sorvik_net::sockets::encrypted_udp
