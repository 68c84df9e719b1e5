// Which nonces have already been accepted under one receive key: the highest accepted nonce and a
// window of the 1,024 values at and behind it. Datagrams are never resent, so a nonce seen before
// or older than the window is refused without losing anything legitimate. Shared by the handles of
// a socket; every call is one step under the window's own mutex.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "sorvik_net/sockets/encrypted_udp/nonce.h"

namespace sorvik_net::sockets::encrypted_udp {

enum class ReplayVerdict { Fresh, Replayed, TooOld };

class ReplayWindow {
 public:
  static constexpr std::size_t kSize = 1024;

  // What accept() would say, without recording anything.
  ReplayVerdict check(U128 nonce) const;
  // Records the nonce when fresh; call only after its datagram opened.
  ReplayVerdict accept(U128 nonce);
  // Forgets everything (a new receive key starts its nonces again).
  void reset();

 private:
  ReplayVerdict verdict(U128 nonce) const;
  bool seen(U128 nonce) const;
  void mark(U128 nonce);
  // Forgets the values after `from` up to and including `to` (fewer than kSize of them).
  void clear_after(U128 from, U128 to);

  mutable std::mutex mutex_;
  std::optional<U128> highest_;
  // A ring: the bit of value v is v mod kSize, so moving the window on clears only the bits it
  // passes over instead of shifting the whole set.
  std::array<std::uint64_t, kSize / 64> seen_{};
};

}  // namespace sorvik_net::sockets::encrypted_udp
