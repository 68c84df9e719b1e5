/*
 * Carries pairing requests to the application and answers back over two bounded channels, without
 * a call that waits. `create` makes both channels and splits their ends between `PairingApproval`
 * and `ManagerEnds`. After `ask` reports Sent, the caller repeats `poll_answer` with the same peer
 * ID and keeps the deadline itself; `discard_late_answers` is for when no request is open. Both
 * read through `take_answers`, which matches answers by peer ID alone.
 */
#include "sorvik_net/listener/pairing_approval.h"

#include "sorvik_net/overloaded.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::listener {
namespace {

constexpr std::string_view kPairingApprovalTarget = "sorvik_net::listener";

}  // namespace

PairingEvent PairingEvent::answer(const tessa_peer_identity::PeerId& peer_id, bool approved) {
  if (approved) return {Approved{peer_id}};
  return {Rejected{peer_id}};
}

std::string PairingEvent::debug() const {
  return std::visit(Overloaded{
                        [](const Request& r) { return "Request(" + r.peer.debug_string() + ")"; },
                        [](const Approved& a) { return "Approved(" + a.peer_id.to_string() + ")"; },
                        [](const Rejected& r) { return "Rejected(" + r.peer_id.to_string() + ")"; },
                    },
                    value);
}

std::string_view pairing_answer_name(PairingAnswer answer) {
  switch (answer) {
    case PairingAnswer::Approved: return "Approved";
    case PairingAnswer::Rejected: return "Rejected";
    case PairingAnswer::NoAnswer: return "NoAnswer";
  }
  // Reached only by a value outside the enumerators, which is named like a missing answer.
  return "NoAnswer";
}

std::pair<PairingApproval, PairingApproval::ManagerEnds> PairingApproval::create(Duration answer_wait) {
  auto [request_tx, request_rx] = sorvik_utils::channel::bounded<PairingEvent>(kCapacity);
  auto [answer_tx, answer_rx] = sorvik_utils::channel::bounded<PairingEvent>(kCapacity);
  return {PairingApproval(std::move(request_tx), std::move(answer_rx), answer_wait),
          ManagerEnds{std::move(request_rx), std::move(answer_tx)}};
}

PairingApproval::PairingApproval(sorvik_utils::channel::Sender<PairingEvent> request_sender,
                                 sorvik_utils::channel::Receiver<PairingEvent> answer_receiver, Duration answer_wait)
    : request_sender_(std::move(request_sender)), answer_receiver_(std::move(answer_receiver)), answer_wait_(answer_wait) {}

PairingApproval::Asked PairingApproval::ask(const tessa_peer_identity::PeerInfo& peer) {
  auto sent = request_sender_.try_send(PairingEvent{PairingEvent::Request{peer}});
  if (sent) return Asked::Sent;
  // Full is told apart from Closed so that the caller can try again later; only the closed channel
  // is logged as an error.
  if (sent.error().is_full()) return Asked::Full;
  sorvik_utils::log::error(kPairingApprovalTarget, "Failed to send pairing request");
  return Asked::Closed;
}

std::optional<PairingAnswer> PairingApproval::poll_answer(const tessa_peer_identity::PeerId& peer_id) {
  return take_answers(&peer_id);
}

void PairingApproval::discard_late_answers() { (void)take_answers(nullptr); }

// A null `peer_id` means drain: everything queued is thrown away and the result is empty. With an
// ID, reading stops at the first entry that settles it and later ones stay queued.
std::optional<PairingAnswer> PairingApproval::take_answers(const tessa_peer_identity::PeerId* peer_id) {
  for (;;) {
    auto received = answer_receiver_.try_recv();
    if (!received) {
      // A closed channel can bring no answer, so a waiting caller gets NoAnswer now rather than at
      // its deadline.
      if (peer_id && received.error() == sorvik_utils::channel::TryRecvError::Disconnected) {
        sorvik_utils::log::error(kPairingApprovalTarget, "Error awaiting pairing approval, other end is gone");
        return PairingAnswer::NoAnswer;
      }
      return std::nullopt;
    }
    auto outcome = std::visit(
        Overloaded{
            [&](const PairingEvent::Request&) -> std::optional<PairingAnswer> {
              sorvik_utils::log::warn(kPairingApprovalTarget, "Unexpected pairing event while waiting for approval: {}", received->debug());
              return PairingAnswer::NoAnswer;
            },
            [&](const PairingEvent::Approved& a) -> std::optional<PairingAnswer> {
              if (!peer_id || a.peer_id != *peer_id) return std::nullopt;
              return PairingAnswer::Approved;
            },
            [&](const PairingEvent::Rejected& r) -> std::optional<PairingAnswer> {
              if (!peer_id || r.peer_id != *peer_id) return std::nullopt;
              return PairingAnswer::Rejected;
            },
        },
        received->value);
    if (outcome && peer_id) return *outcome;
    // An empty outcome means the answer was not for this peer, and the loop reads on. Waiting for
    // B with Approved(A), Rejected(B) queued, A is logged and dropped, then Rejected is returned.
    if (!outcome) sorvik_utils::log::warn(kPairingApprovalTarget, "Discarding pairing answer for another peer: {}", received->debug());
  }
}

}  // namespace sorvik_net::listener
