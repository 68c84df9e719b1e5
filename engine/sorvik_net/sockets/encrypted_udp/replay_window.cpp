/*
 * Decides whether a nonce is new and records it in a ring of bits that follows the highest
 * accepted nonce. The public calls lock the mutex and then use helpers that don't, since one
 * thread must not lock a std::mutex twice. A bit counts only for nonces less than kSize behind the
 * highest, so the verdict rules out the others before it reads the ring.
 */
#include "sorvik_net/sockets/encrypted_udp/replay_window.h"

#include <algorithm>

namespace sorvik_net::sockets::encrypted_udp {

namespace {
std::size_t slot_of(U128 nonce) { return static_cast<std::size_t>(nonce % ReplayWindow::kSize); }
}  // namespace

bool ReplayWindow::seen(U128 nonce) const {
  const std::size_t slot = slot_of(nonce);
  return (seen_[slot / 64] >> (slot % 64)) & 1;
}

void ReplayWindow::mark(U128 nonce) {
  const std::size_t slot = slot_of(nonce);
  seen_[slot / 64] |= std::uint64_t{1} << (slot % 64);
}

void ReplayWindow::clear_after(U128 from, U128 to) {
  std::size_t slot = slot_of(from + 1);
  auto left = static_cast<std::size_t>(to - from);
  while (left > 0) {
    const std::size_t bit = slot % 64;
    const std::size_t run = std::min<std::size_t>({left, 64 - bit, kSize - slot});
    // Shifting by 64 is undefined, so a whole word gets its own mask. Clearing from 1020 to 1030
    // takes bits 61 to 63 of the last word, then bits 0 to 6 of the first.
    const std::uint64_t mask = run == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << run) - 1) << bit;
    seen_[slot / 64] &= ~mask;
    left -= run;
    slot = (slot + run) % kSize;
  }
}

ReplayVerdict ReplayWindow::verdict(U128 nonce) const {
  if (!highest_ || nonce > *highest_) return ReplayVerdict::Fresh;
  if (*highest_ - nonce >= kSize) return ReplayVerdict::TooOld;
  return seen(nonce) ? ReplayVerdict::Replayed : ReplayVerdict::Fresh;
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
    seen_.fill(0);
    highest_ = nonce;
  } else if (nonce > *highest_) {
    if (nonce - *highest_ >= kSize) {
      seen_.fill(0);
    } else {
      // Bits left from kSize values ago would make skipped nonces look replayed when they arrive
      // late.
      clear_after(*highest_, nonce);
    }
    highest_ = nonce;
  }
  mark(nonce);
  return v;
}

void ReplayWindow::reset() {
  std::lock_guard lock(mutex_);
  highest_.reset();
  seen_.fill(0);
}

}  // namespace sorvik_net::sockets::encrypted_udp
