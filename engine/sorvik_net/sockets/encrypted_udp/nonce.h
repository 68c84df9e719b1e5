// Nonces of sealed datagrams: a 96-bit counter carried little-endian in the datagram's first 12
// bytes. NonceCounter hands out the send counter's values in order (shared by every handle of a
// socket); NonceReceiver hands over the one value that the opening step put into the receive slot.
#pragma once

#include <memory>
#include <optional>

#include "sorvik_net/sockets/encrypted_udp/aead.h"
#include "sorvik_utils/sync/rwlock.h"

namespace sorvik_net::sockets::encrypted_udp {

__extension__ typedef unsigned __int128 U128;

// Sealing is refused from this counter value on; the send side renews its key before that.
inline constexpr U128 kNonceLimit = U128{1} << 48;
inline constexpr U128 kRekeyThreshold = kNonceLimit - 16;

using SendCounter = sorvik_utils::sync::RwLocked<U128>;
using ReceiveSlot = sorvik_utils::sync::RwLocked<std::optional<U128>>;

// The value's low 96 bits, little-endian.
Nonce nonce_bytes(U128 value);
// Bytes 0-7 and 8-11 of a datagram, little-endian (the caller passes at least 12 bytes).
U128 nonce_value(const std::uint8_t* prefix);

class NonceCounter {
 public:
  explicit NonceCounter(std::shared_ptr<SendCounter> counter) : counter_(std::move(counter)) {}
  // The counter's value as a nonce, then counter + 1, in one step; nothing at kNonceLimit or more.
  std::optional<Nonce> advance();

 private:
  std::shared_ptr<SendCounter> counter_;
};

class NonceReceiver {
 public:
  explicit NonceReceiver(std::shared_ptr<ReceiveSlot> slot) : slot_(std::move(slot)) {}
  // Takes the value out of the slot; nothing when the slot is empty.
  std::optional<Nonce> advance();

 private:
  std::shared_ptr<ReceiveSlot> slot_;
};

}  // namespace sorvik_net::sockets::encrypted_udp
