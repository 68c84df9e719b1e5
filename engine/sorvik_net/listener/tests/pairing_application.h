// The application's side of the pairing link in tests: a thread that takes each pairing request,
// records it and answers it by a policy (none: it never answers). Late answers are sent by hand.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sorvik_net/listener/pairing_approval.h"

namespace sorvik_net::listener::testing {

class PairingApplication {
 public:
  using Policy = std::function<std::optional<bool>(const tessa_peer_identity::PeerInfo&)>;

  PairingApplication(PairingApproval::ManagerEnds ends, Policy policy) : ends_(std::move(ends)), policy_(std::move(policy)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        auto request = ends_.requests.recv_timeout(std::chrono::milliseconds(5));
        if (!request) continue;
        const auto& peer = std::get<PairingEvent::Request>(request->value).peer;
        {
          std::lock_guard lock(mutex_);
          asked_.push_back(peer.peer_id);
        }
        if (auto answer = policy_(peer)) (void)ends_.answers.send(PairingEvent::answer(peer.peer_id, *answer));
      }
    });
  }
  ~PairingApplication() {
    stop_ = true;
    thread_.join();
  }
  PairingApplication(const PairingApplication&) = delete;
  PairingApplication& operator=(const PairingApplication&) = delete;

  std::size_t times_asked(const tessa_peer_identity::PeerId& id) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(asked_.begin(), asked_.end(), id));
  }
  // An answer the user gives after the request has been given up.
  void answer_late(const tessa_peer_identity::PeerId& id, bool approved) {
    (void)ends_.answers.send(PairingEvent::answer(id, approved));
  }

 private:
  PairingApproval::ManagerEnds ends_;
  Policy policy_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<tessa_peer_identity::PeerId> asked_;
  std::thread thread_;
};

}  // namespace sorvik_net::listener::testing
