#include "sorvik_net/listener/pairing_approval.h"

#include "sorvik_net/overloaded.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::listener {
namespace {

constexpr std::string_view kTarget = "sorvik_net::listener";
// How often a request waiting for room looks at the stop condition again.
constexpr std::chrono::milliseconds kSendSlice{100};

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

PairingAnswer PairingApproval::approve(tessa_peer_identity::PeerInfo peer, const std::function<bool()>& stop) {
  const auto peer_id = peer.peer_id;
  PairingEvent request{PairingEvent::Request{std::move(peer)}};
  for (;;) {
    auto sent = request_sender_.send_timeout(std::move(request), kSendSlice);
    if (sent) break;
    if (sent.error().is_disconnected()) {
      sorvik_utils::log::error(kTarget, "Failed to send pairing request");
      return PairingAnswer::NoAnswer;
    }
    if (stop && stop()) return PairingAnswer::NoAnswer;
    request = std::move(sent.error().value);
  }

  const auto deadline = sorvik_utils::channel::Clock::now() + answer_wait_;
  for (;;) {
    auto received = answer_receiver_.recv_deadline(deadline);
    if (!received) {
      if (received.error() == sorvik_utils::channel::RecvTimeoutError::Disconnected) {
        sorvik_utils::log::error(kTarget, "Error awaiting pairing approval, other end is gone");
      }
      return PairingAnswer::NoAnswer;
    }
    auto outcome = std::visit(
        Overloaded{
            [&](const PairingEvent::Request&) -> std::optional<PairingAnswer> {
              sorvik_utils::log::warn(kTarget, "Unexpected pairing event while waiting for approval: {}", received->debug());
              return PairingAnswer::NoAnswer;
            },
            [&](const PairingEvent::Approved& a) -> std::optional<PairingAnswer> {
              if (a.peer_id != peer_id) return std::nullopt;
              return PairingAnswer::Approved;
            },
            [&](const PairingEvent::Rejected& r) -> std::optional<PairingAnswer> {
              if (r.peer_id != peer_id) return std::nullopt;
              return PairingAnswer::Rejected;
            },
        },
        received->value);
    if (outcome) return *outcome;
    sorvik_utils::log::warn(kTarget, "Discarding pairing answer for another peer: {}", received->debug());
  }
}

}  // namespace sorvik_net::listener
