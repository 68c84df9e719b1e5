// Which nonces have already been accepted under one receive key: the highest accepted nonce and a
// window of the 1,024 values at and behind it. Datagrams are never resent, so a nonce seen before
// or older than the window is refused without losing anything legitimate. Shared by the handles of
// a socket; every call is one step under the window's own mutex.
#pragma once

#include <bitset>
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

  mutable std::mutex mutex_;
  std::optional<U128> highest_;
  std::bitset<kSize> seen_;  // bit i: highest - i was accepted
};

}  // namespace sorvik_net::sockets::encrypted_udp
