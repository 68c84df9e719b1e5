// The connections one client or server keeps: the one it took and those still pending, with the
// owner's receive completion and resolved handler. Its own lock, never held while calling out;
// any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Networking/P2P/es_discovery_environment.h"

namespace framework::networking::p2p {

class ESPeerConnectionSet {
 public:
  using Connections = std::vector<std::shared_ptr<ESPeerConnection>>;

  explicit ESPeerConnectionSet(ESResolvedHandler handler) : handler_(std::move(handler)) {}

  void append(std::shared_ptr<ESPeerConnection> connection);
  // Whether it was pending; every entry that is `connection` goes.
  bool removePending(const ESPeerConnection& connection);
  std::shared_ptr<ESPeerConnection> resolved() const;
  Connections pending() const;
  // A pending connection already resolved (any sub-state), or none.
  std::shared_ptr<ESPeerConnection> resolvedPending() const;
  bool hasResolvedOrResolving() const;
  void setRecvCompletion(ESPeerConnection::RecvCompletion completion);

  // Takes `connection` (unless one was taken before: then none) with the receive completion;
  // the others are no longer pending and come back to be cancelled, and the handler to be told.
  struct Taken {
    std::shared_ptr<ESPeerConnection> connection;
    Connections others;
    ESResolvedHandler handler;
  };
  Taken take(ESPeerConnection& connection);
  void reportFailure(const ESPeerConnectionError& error) const;

  // Empties the pending list and hands back what it held, and the resolved connection.
  std::pair<std::shared_ptr<ESPeerConnection>, Connections> release();
  // Drops the handlers, and the resolved connection unless `keepResolved`.
  void clear(bool keepResolved);

  // "<resolved or [None]>", the pending count and their descriptions, after `resolvedLabel`.
  std::string description(std::string_view resolvedLabel) const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<ESPeerConnection> resolved_;
  Connections pending_;
  ESPeerConnection::RecvCompletion recvCompletion_;
  ESResolvedHandler handler_;
};

// Cancels each of `others` with its "Cancelling connection" line, or logs that there is none.
void cancelOthers(const std::string& prefix, const ESPeerConnectionSet::Connections& others);
// Logs the taken connection and tells the handler.
void reportTaken(const std::string& prefix, const ESPeerConnectionSet::Taken& taken);

}  // namespace framework::networking::p2p
