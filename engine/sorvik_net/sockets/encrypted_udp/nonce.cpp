#include "sorvik_net/sockets/encrypted_udp/nonce.h"

namespace sorvik_net::sockets::encrypted_udp {

Nonce nonce_bytes(U128 value) {
  Nonce out{};
  for (std::size_t i = 0; i < kNonceLen; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

U128 nonce_value(const std::uint8_t* prefix) {
  U128 v = 0;
  for (std::size_t i = kNonceLen; i-- > 0;) v = (v << 8) | prefix[i];
  return v;
}

std::optional<Nonce> NonceCounter::advance() {
  auto counter = counter_->write();
  if (*counter >= kNonceLimit) return std::nullopt;
  const Nonce nonce = nonce_bytes(*counter);
  *counter += 1;
  return nonce;
}

std::optional<Nonce> NonceReceiver::advance() {
  auto slot = slot_->write();
  if (!*slot) return std::nullopt;
  const Nonce nonce = nonce_bytes(**slot);
  slot->reset();
  return nonce;
}

}  // namespace sorvik_net::sockets::encrypted_udp
