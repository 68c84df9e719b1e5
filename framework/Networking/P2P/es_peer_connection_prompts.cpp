/*
 * Rations a user prompt by peer id. A request passes three checks under one lock and then either
 * shows at once or joins a first-in, first-out line. The caller keeps the returned Place for as
 * long as its prompt or its wait should last. Destroying the Place moves the line on: release()
 * notes when the prompt ended and gives the turn to the entry at the front.
 */
#include "framework/Networking/P2P/es_peer_connection_prompts.h"

#include <algorithm>

namespace framework::networking::p2p {

std::string_view ESPairingPrompts::text(Refusal refusal) {
  switch (refusal) {
    case Refusal::inLine: return "a prompt about it shows or waits";
    case Refusal::askedRecently: return "asked less than 60 s ago";
    case Refusal::busy: return "too many wait for the prompt";
  }
  return "";
}

const std::shared_ptr<ESPairingPrompts>& ESPairingPrompts::shared() {
  static const auto prompts = std::make_shared<ESPairingPrompts>();
  return prompts;
}

ESPairingPrompts::ESPairingPrompts(std::shared_ptr<platform::dispatch::DispatchClock> clock) : clock_(std::move(clock)) {}

ESPairingPrompts::Place::~Place() {
  if (auto prompts = prompts_.lock()) prompts->release(id_);
}

void ESPairingPrompts::forgetOldLocked(platform::dispatch::Instant now) {
  // An entry exactly 60 s old goes too: a prompt that ended at second 100 still blocks at 159 and
  // no longer at 160. request() runs this before its lookup, so there the mere presence of a peer
  // id means "too recent".
  std::erase_if(lastEnded_, [&](const auto& ended) { return now - ended.second >= kAskAgainAfter; });
}

std::expected<std::unique_ptr<ESPairingPrompts::Place>, ESPairingPrompts::Refusal> ESPairingPrompts::request(
    const std::string& peerId, std::function<void()> turn) {
  std::function<void()> now;
  std::unique_ptr<Place> place;
  {
    std::lock_guard guard(lock_);
    forgetOldLocked(clock_->now());
    const bool inLine = (showing_ && showing_->peerId == peerId) ||
                        std::any_of(waiting_.begin(), waiting_.end(), [&](const Entry& e) { return e.peerId == peerId; });
    if (inLine) return std::unexpected(Refusal::inLine);
    if (lastEnded_.contains(peerId)) return std::unexpected(Refusal::askedRecently);
    // With kWaiting at 4, one prompt shows and four wait; a sixth peer is refused.
    if (showing_ && waiting_.size() >= kWaiting) return std::unexpected(Refusal::busy);
    Entry entry{++nextId_, peerId, std::move(turn)};
    place = std::make_unique<Place>(weak_from_this(), entry.id);
    if (showing_) {
      waiting_.push_back(std::move(entry));
    } else {
      // The turn is moved out so that it can run after the lock is gone; a turn that called
      // request() or dropped a Place under this non-recursive mutex would deadlock. It runs before
      // the caller has its Place.
      now = std::move(entry.turn);
      showing_ = std::move(entry);
    }
  }
  if (now) now();
  return place;
}

void ESPairingPrompts::release(std::uint64_t id) {
  std::function<void()> next;
  {
    std::lock_guard guard(lock_);
    // An id that does not show belongs to a waiting entry, which leaves without a time being
    // noted, so that peer may ask again at once.
    if (!showing_ || showing_->id != id) {
      std::erase_if(waiting_, [&](const Entry& e) { return e.id == id; });
      return;
    }
    // Only a prompt that showed counts as asked.
    lastEnded_[showing_->peerId] = clock_->now();
    showing_.reset();
    if (waiting_.empty()) return;
    showing_ = std::move(waiting_.front());
    waiting_.pop_front();
    next = std::move(showing_->turn);
  }
  next();
}

}  // namespace framework::networking::p2p
