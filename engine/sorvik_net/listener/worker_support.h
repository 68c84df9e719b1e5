// What the listener threads share: their log label, the debug form of an accepted peer, and the
// timed hand-over into an owner's bounded channel that gives up once the exit flag is set.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "sorvik_net/listener/records.h"
#include "sorvik_utils/channel.h"

namespace sorvik_net::listener::internal {

inline constexpr std::chrono::milliseconds kHandOverStep{100};

// The calling thread's name in double quotes, "Unnamed" without one.
std::string quoted_thread_name();

// `AcceptedPeer { socket: .., our_role: .., connectivity_source: .., peer_identifier: .., peer_name: .. }`
std::string accepted_peer_debug(const AcceptedPeer& peer);

enum class HandOver { Sent, Disconnected, Stopped };

// Sends `value`, waiting while the channel is full, in steps of `kHandOverStep`; between steps it
// gives up when `exit` is set, and runs `meanwhile` so that the thread keeps serving its commands.
// On Disconnected or Stopped the value is dropped.
template <typename T, typename Meanwhile>
HandOver hand_over(const sorvik_utils::channel::Sender<T>& sender, T value, const std::atomic<bool>& exit, Meanwhile&& meanwhile) {
  using sorvik_utils::channel::SendTimeoutErrorKind;
  for (;;) {
    auto sent = sender.send_timeout(std::move(value), kHandOverStep);
    if (sent) return HandOver::Sent;
    if (sent.error().kind == SendTimeoutErrorKind::Disconnected) return HandOver::Disconnected;
    value = std::move(sent.error().value);
    if (exit.load()) return HandOver::Stopped;
    meanwhile();
  }
}

}  // namespace sorvik_net::listener::internal
