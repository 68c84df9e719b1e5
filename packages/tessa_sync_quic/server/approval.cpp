/*
 * Passes the outcome of each peer check from the approver callbacks to a consumer over a bounded
 * channel. InternalApprover logs and queues one event per callback without waiting;
 * ConnectionApprovalEvents takes the events out, polling or blocking, and turns a closed channel
 * into Interrupted. RemoteApprover shares the interface but has no channel.
 */
#include "tessa_sync_quic/server/approval.h"

#include "sorvik_utils/escaped_text.h"
#include "sorvik_utils/log.h"

namespace tessa_sync_quic::server {
namespace {

namespace log = sorvik_utils::log;
constexpr std::string_view kApprovalTarget = "tessa_sync_quic::server";

// Anyone on the network can start handshakes as fast as they like, each one asking for approval.
log::RateLimit needs_approval_line;
// Both limiters have namespace scope, so all InternalApprover objects go through the same two.
log::RateLimit approval_not_sent_line;

// The failure text of a send that would have had to wait.
std::string_view send_failure(const sorvik_utils::channel::TrySendError<ApprovalEvent>& error) {
  return error.is_full() ? "no available capacity" : "channel closed";
}

}  // namespace

// Only AutoApproved shows peer details. TimedOut is the fall-through, so a new alternative needs
// its own test above it or it would print as TimedOut.
std::string debug_string(const ApprovalEvent& event) {
  using namespace approval_event;
  if (auto* approved = std::get_if<AutoApproved>(&event)) return "AutoApproved: " + approved->stored.debug_string();
  if (std::holds_alternative<AwaitingApproval>(event)) return "AwaitingApproval";
  if (std::holds_alternative<MismatchRejected>(event)) return "MismatchRejected";
  if (std::holds_alternative<Interrupted>(event)) return "Interrupted";
  return "TimedOut";
}

std::pair<ConnectionApprovalEvents, ApprovalEventSender> ConnectionApprovalEvents::create() {
  // With 10 events unread, an eleventh try_send fails as full instead of waiting.
  auto [sender, receiver] = sorvik_utils::channel::bounded<ApprovalEvent>(kApprovalEventCapacity);
  return {ConnectionApprovalEvents(std::move(receiver)), std::move(sender)};
}

std::optional<ApprovalEvent> ConnectionApprovalEvents::try_next_event() {
  auto event = receiver_.try_recv();
  if (event) return std::move(*event);
  if (event.error() == sorvik_utils::channel::TryRecvError::Empty) return std::nullopt;
  // Once the senders are gone, each further call gives Interrupted again, so a polling loop has to
  // treat it as the end.
  return approval_event::Interrupted{};
}

ApprovalEvent ConnectionApprovalEvents::next_event() {
  auto event = receiver_.recv();
  if (event) return std::move(*event);
  // An InternalApprover keeps its sender for life, so this can't be reached while one exists.
  return approval_event::Interrupted{};
}

void InternalApprover::approved(const tessa_peer_identity::PeerInfo& stored) {
  log::info(kApprovalTarget, "Peer {} was auto-approved!", stored.peer_id.to_string());
  if (auto sent = sender_.try_send(approval_event::AutoApproved{stored}); !sent)
    log::error(kApprovalTarget, "Failed to notify of auto-approved(paired) client: {}", send_failure(sent.error()));
}

// The certificate is not forwarded; the event carries just the presented peer info.
void InternalApprover::needs_approval(const tessa_peer_identity::PeerInfo& presented, std::vector<std::uint8_t> /*certificate_der*/) {
  needs_approval_line.log(log::Level::Info, kApprovalTarget, "Needs approval! Notifying...");
  if (auto sent = sender_.try_send(approval_event::AwaitingApproval{presented}); !sent)
    approval_not_sent_line.error(kApprovalTarget, "Failed to notify about client needing approval: {}", send_failure(sent.error()));
}

void InternalApprover::mismatched(tessa_peer_identity::MismatchInfo mismatch) {
  log::warn(kApprovalTarget, "Paired peer info is mismatched, notifying");
  // The send is tried once and the mismatch details are moved into the event, so after a failure
  // only the log line remains.
  if (auto sent = sender_.try_send(approval_event::MismatchRejected{std::move(mismatch)}); !sent)
    log::error(kApprovalTarget, "Failed to notify of client pairing mismatch event: {}", send_failure(sent.error()));
}

void RemoteApprover::mismatched(tessa_peer_identity::MismatchInfo) {
  log::warn(kApprovalTarget, "Remote socket received client with mismatched peer info, ignoring.");
}

void RemoteApprover::needs_approval(const tessa_peer_identity::PeerInfo& presented, std::vector<std::uint8_t>) {
  // The name is text the unapproved peer chose itself, so it passes through the escaping helper
  // before it reaches the log.
  log::warn(kApprovalTarget, "Remote socket received client that needs approval, remote clients should be pre-approved, ignoring. Peer: {}",
            sorvik_utils::escaped_text::escaped(presented.name));
}

void RemoteApprover::approved(const tessa_peer_identity::PeerInfo& stored) {
  log::info(kApprovalTarget, "Remote socket approved peer: {}", sorvik_utils::escaped_text::escaped(stored.name));
}

}  // namespace tessa_sync_quic::server
