/*
 * Keeps one owner's connections under a single lock: a list of pending ones and at most one
 * resolved. append() fills the list, and removePending(), take() and release() shrink it; take()
 * also moves the winner into the resolved slot. Cancelling is left to the caller, which gets the
 * removed connections back, and the handler is called only after the lock is dropped.
 */
#include "framework/Networking/P2P/es_peer_connection_set.h"

#include <fmt/format.h>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"

namespace framework::networking::p2p {

using connectivity::internal::log_info;

void ESPeerConnectionSet::append(std::shared_ptr<ESPeerConnection> connection) {
  std::lock_guard guard(lock_);
  pending_.push_back(std::move(connection));
}

bool ESPeerConnectionSet::removePending(const ESPeerConnection& connection) {
  std::lock_guard guard(lock_);
  return std::erase_if(pending_, [&](const auto& pending) { return pending.get() == &connection; }) > 0;
}

std::shared_ptr<ESPeerConnection> ESPeerConnectionSet::resolved() const {
  std::lock_guard guard(lock_);
  return resolved_;
}

// The copy is a snapshot: its shared pointers keep the connections alive for the caller even if
// the list changes meanwhile.
ESPeerConnectionSet::Connections ESPeerConnectionSet::pending() const {
  std::lock_guard guard(lock_);
  return pending_;
}

std::shared_ptr<ESPeerConnection> ESPeerConnectionSet::resolvedPending() const {
  std::lock_guard guard(lock_);
  return firstResolved(pending_);
}

bool ESPeerConnectionSet::hasResolvedOrResolving() const {
  std::lock_guard guard(lock_);
  return resolved_ != nullptr || firstResolved(pending_) != nullptr;
}

// The completion is only stored; take() passes it on, so it has to be set before then to reach the
// connection.
void ESPeerConnectionSet::setRecvCompletion(ESPeerConnection::RecvCompletion completion) {
  std::lock_guard guard(lock_);
  recvCompletion_ = std::move(completion);
}

ESPeerConnectionSet::Taken ESPeerConnectionSet::take(ESPeerConnection& connection) {
  std::lock_guard guard(lock_);
  Taken taken;
  // The first one taken wins. A later call gets a Taken whose connection is null, which callers
  // must rule out before reportTaken(), since that dereferences it.
  if (resolved_) return taken;
  // Needs a connection that a shared_ptr already owns; it does not have to be in the pending list.
  resolved_ = connection.shared_from_this();
  resolved_->setRecvCompletion(recvCompletion_);
  // The winner has to leave the list before the swap, or it would come back among those to cancel.
  // With A, B and C pending, taking B leaves B resolved, A and C in `others`, and nothing pending.
  std::erase_if(pending_, [&](const auto& pending) { return pending.get() == &connection; });
  taken.connection = resolved_;
  taken.others.swap(pending_);
  taken.handler = handler_;
  return taken;
}

void ESPeerConnectionSet::reportFailure(const ESPeerConnectionError& error) const {
  ESResolvedHandler handler;
  {
    std::lock_guard guard(lock_);
    // Copied so that the call happens unlocked: a handler that asks this set anything would
    // otherwise block on the mutex its own thread holds.
    handler = handler_;
  }
  if (handler) handler(std::unexpected(error));
}

std::pair<std::shared_ptr<ESPeerConnection>, ESPeerConnectionSet::Connections> ESPeerConnectionSet::release() {
  std::lock_guard guard(lock_);
  Connections pending;
  pending.swap(pending_);
  // The resolved connection is copied, not removed, so a second release() returns it again with an
  // empty pending list.
  return {resolved_, std::move(pending)};
}

// Pending connections are not touched here; release() is what empties that list.
void ESPeerConnectionSet::clear(bool keepResolved) {
  std::lock_guard guard(lock_);
  recvCompletion_ = nullptr;
  handler_ = nullptr;
  if (!keepResolved) resolved_.reset();
}

std::string ESPeerConnectionSet::description(std::string_view resolvedLabel) const {
  std::lock_guard guard(lock_);
  return fmt::format("{}{}, Pending connections [{}]: {}", resolvedLabel,
                     resolved_ ? resolved_->description() : std::string("[None]"), pending_.size(),
                     describeConnections(pending_));
}

void cancelOthers(const std::string& prefix, const ESPeerConnectionSet::Connections& others) {
  for (const auto& other : others) {
    log_info("{} Cancelling connection{}", prefix, other->description());
    other->connection()->cancel();
  }
  if (others.empty()) log_info("{} No pending connections to cancel", prefix);
}

void reportTaken(const std::string& prefix, const ESPeerConnectionSet::Taken& taken) {
  log_info("{} resolved connection: {}", prefix, taken.connection->description());
  if (taken.handler) taken.handler(taken.connection);
}

}  // namespace framework::networking::p2p
