/*
 * Hands out each send counter value once and converts values to and from the 12-byte little-endian
 * form that travels in a datagram.
 */
#include "sorvik_net/sockets/encrypted_udp/nonce.h"

namespace sorvik_net::sockets::encrypted_udp {

// Value 0x0102 becomes 02 01 followed by ten zero bytes; bits 96 and up are dropped.
void write_nonce(U128 value, std::span<std::uint8_t, kNonceLen> out) {
  // In 64-bit halves, which the compiler turns into plain stores.
  const auto low = static_cast<std::uint64_t>(value);
  const auto high = static_cast<std::uint64_t>(value >> 64);
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(low >> (8 * i));
  for (std::size_t i = 8; i < kNonceLen; ++i) out[i] = static_cast<std::uint8_t>(high >> (8 * (i - 8)));
}

Nonce nonce_bytes(U128 value) {
  Nonce out{};
  write_nonce(value, out);
  return out;
}

U128 nonce_value(const std::uint8_t* prefix) {
  std::uint64_t low = 0, high = 0;
  // Runs from the highest byte down, so each shift makes room for the next lower one.
  for (std::size_t i = 8; i-- > 0;) low = (low << 8) | prefix[i];
  for (std::size_t i = kNonceLen; i-- > 8;) high = (high << 8) | prefix[i];
  return (U128{high} << 64) | low;
}

std::optional<U128> SendCounter::advance() {
  std::uint64_t value = value_.load(std::memory_order_relaxed);
  // A failed exchange reloads value, so the limit is tested again before every attempt and two
  // threads cannot take the same number.
  do {
    if (value >= kNonceLimit) return std::nullopt;
  } while (!value_.compare_exchange_weak(value, value + 1, std::memory_order_relaxed));
  return value;
}

std::optional<Nonce> NonceCounter::advance() {
  const auto value = counter_->advance();
  if (!value) return std::nullopt;
  return nonce_bytes(*value);
}

bool NonceCounter::advance_into(std::span<std::uint8_t, kNonceLen> out) {
  const auto value = counter_->advance();
  if (!value) return false;
  write_nonce(*value, out);
  return true;
}

}  // namespace sorvik_net::sockets::encrypted_udp
