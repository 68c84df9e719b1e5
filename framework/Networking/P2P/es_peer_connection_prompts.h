// ESPairingPrompts: the limits on the user's pairing prompt for the peer-to-peer path, per launch,
// the rules of the QUIC path's handshake worker: one prompt shows at a time, a few requests wait
// their turn (more are refused now), and a peer id is asked again only a minute after its last
// prompt ended, answered or not (a request that only waited was not asked), so that a peer cannot
// raise the prompt at will.
//
// Threading: safe from any thread. A place's turn is called with no lock held, on the thread that
// asked (when nothing shows) or on the thread whose release ended the prompt ahead of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/clock.h"

namespace framework::networking::p2p {

class ESPairingPrompts : public std::enable_shared_from_this<ESPairingPrompts> {
 public:
  // Requests that may wait while another one's prompt shows.
  static constexpr std::size_t kWaiting = 4;
  static constexpr std::chrono::seconds kAskAgainAfter{60};

  enum class Refusal { inLine, askedRecently, busy };
  // "a prompt about it shows or waits", "asked less than 60 s ago", "too many wait for the prompt".
  static std::string_view text(Refusal refusal);

  // The process's, on the steady clock.
  static const std::shared_ptr<ESPairingPrompts>& shared();
  explicit ESPairingPrompts(std::shared_ptr<platform::dispatch::DispatchClock> clock = platform::dispatch::system_dispatch_clock());

  // A request's place in line; its release ends its prompt, or its wait, and gives the next its turn.
  class Place {
   public:
    Place(std::weak_ptr<ESPairingPrompts> prompts, std::uint64_t id) : prompts_(std::move(prompts)), id_(id) {}
    ~Place();
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    std::weak_ptr<ESPairingPrompts> prompts_;
    std::uint64_t id_;
  };

  // A place for `peerId`, whose `turn` is called once when its prompt may show; or why not now.
  std::expected<std::unique_ptr<Place>, Refusal> request(const std::string& peerId, std::function<void()> turn);

 private:
  struct Entry {
    std::uint64_t id = 0;
    std::string peerId;
    std::function<void()> turn;
  };
  void release(std::uint64_t id);
  void forgetOldLocked(platform::dispatch::Instant now);

  const std::shared_ptr<platform::dispatch::DispatchClock> clock_;
  std::mutex lock_;
  std::optional<Entry> showing_;
  std::deque<Entry> waiting_;
  std::map<std::string, platform::dispatch::Instant> lastEnded_;
  std::uint64_t nextId_ = 0;
};

}  // namespace framework::networking::p2p
