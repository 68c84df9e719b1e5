#include "sorvik_net/sockets/encrypted_udp/replay_window.h"

namespace sorvik_net::sockets::encrypted_udp {

ReplayVerdict ReplayWindow::verdict(U128 nonce) const {
  if (!highest_ || nonce > *highest_) return ReplayVerdict::Fresh;
  const U128 behind = *highest_ - nonce;
  if (behind >= kSize) return ReplayVerdict::TooOld;
  return seen_.test(static_cast<std::size_t>(behind)) ? ReplayVerdict::Replayed : ReplayVerdict::Fresh;
}

ReplayVerdict ReplayWindow::check(U128 nonce) const {
  std::lock_guard lock(mutex_);
  return verdict(nonce);
}

ReplayVerdict ReplayWindow::accept(U128 nonce) {
  std::lock_guard lock(mutex_);
  const ReplayVerdict v = verdict(nonce);
  if (v != ReplayVerdict::Fresh) return v;
  if (!highest_) {
    seen_.reset();
    seen_.set(0);
    highest_ = nonce;
  } else if (nonce > *highest_) {
    const U128 ahead = nonce - *highest_;
    if (ahead >= kSize) {
      seen_.reset();
    } else {
      seen_ <<= static_cast<std::size_t>(ahead);
    }
    seen_.set(0);
    highest_ = nonce;
  } else {
    seen_.set(static_cast<std::size_t>(*highest_ - nonce));
  }
  return v;
}

void ReplayWindow::reset() {
  std::lock_guard lock(mutex_);
  highest_.reset();
  seen_.reset();
}

}  // namespace sorvik_net::sockets::encrypted_udp
