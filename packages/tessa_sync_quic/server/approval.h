// Approval events of the QUIC server: the verifier's outcome for each connecting peer, sent
// without waiting into a bounded channel (10 events) that the handshake worker polls.
// `InternalApprover` runs on the TLS stack's threads; `ConnectionApprovalEvents` belongs to one
// consumer thread.
#pragma once

#include "sorvik_utils/channel.h"
#include "tessa_peer_identity/identity_store.h"
#include "tessa_peer_identity/verifiers.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tessa_sync_quic::server {

namespace approval_event {
struct AutoApproved { tessa_peer_identity::PeerInfo stored; };         // paired peer, same certificate
struct AwaitingApproval { tessa_peer_identity::PeerInfo presented; };  // unknown peer: ask the user
struct MismatchRejected { tessa_peer_identity::MismatchInfo mismatch; };
struct Interrupted {};  // every sender is gone
struct TimedOut {};
}  // namespace approval_event

using ApprovalEvent = std::variant<approval_event::AutoApproved, approval_event::AwaitingApproval, approval_event::MismatchRejected,
                                   approval_event::Interrupted, approval_event::TimedOut>;
std::string debug_string(const ApprovalEvent& event);

using ApprovalEventSender = sorvik_utils::channel::Sender<ApprovalEvent>;

inline constexpr std::size_t kApprovalEventCapacity = 10;

// The receiving end of the approval-event channel.
class ConnectionApprovalEvents {
 public:
  // The channel: its one receiving end and a sending handle (copy it for every approver).
  static std::pair<ConnectionApprovalEvents, ApprovalEventSender> create();

  // Never waits: the next event, nothing when none waits, `Interrupted` once every sender is
  // gone and the channel is empty.
  std::optional<ApprovalEvent> try_next_event();
  // Waits for the next event (`Interrupted` as above). Blocks: never call it on a thread of the
  // QUIC endpoints.
  ApprovalEvent next_event();
  // The channel, for a thread that waits on it beside others and then takes with try_next_event.
  const sorvik_utils::channel::Receiver<ApprovalEvent>& receiver() const { return receiver_; }

 private:
  explicit ConnectionApprovalEvents(sorvik_utils::channel::Receiver<ApprovalEvent> receiver) : receiver_(std::move(receiver)) {}
  sorvik_utils::channel::Receiver<ApprovalEvent> receiver_;
};

// The server's approver: one event per outcome. A full or closed channel loses the event (error
// log); the TLS answer does not depend on it.
class InternalApprover final : public tessa_peer_identity::verifiers::PeerApprover {
 public:
  explicit InternalApprover(ApprovalEventSender sender) : sender_(std::move(sender)) {}

  void mismatched(tessa_peer_identity::MismatchInfo mismatch) override;
  void needs_approval(const tessa_peer_identity::PeerInfo& presented, std::vector<std::uint8_t> certificate_der) override;
  void approved(const tessa_peer_identity::PeerInfo& stored) override;

 private:
  ApprovalEventSender sender_;
};

// An approver for sockets whose peers must be paired beforehand: it only logs.
class RemoteApprover final : public tessa_peer_identity::verifiers::PeerApprover {
 public:
  void mismatched(tessa_peer_identity::MismatchInfo mismatch) override;
  void needs_approval(const tessa_peer_identity::PeerInfo& presented, std::vector<std::uint8_t> certificate_der) override;
  void approved(const tessa_peer_identity::PeerInfo& stored) override;
};

}  // namespace tessa_sync_quic::server
