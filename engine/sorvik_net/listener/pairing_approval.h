// The handshake side's link to the application's pairing dialog: a request channel towards the
// server manager and an answer channel back, each holding 5 events. Every answer names the peer
// of the request it answers, so an answer that arrives after its request gave up is recognised
// and discarded instead of serving the next request. Nothing here waits: the asking side sends a
// request, then looks for its answer on later passes and keeps its own deadline.
//
// Threads: `PairingApproval` belongs to the handshake worker's thread; the `ManagerEnds` to the
// server manager's thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "sorvik_utils/channel.h"
#include "tessa_peer_identity/peer_info.h"

namespace sorvik_net::listener {

struct PairingEvent {
  struct Request {
    tessa_peer_identity::PeerInfo peer;
  };
  struct Approved {
    tessa_peer_identity::PeerId peer_id;
  };
  struct Rejected {
    tessa_peer_identity::PeerId peer_id;
  };
  std::variant<Request, Approved, Rejected> value;

  // The user's decision about the peer of a request.
  static PairingEvent answer(const tessa_peer_identity::PeerId& peer_id, bool approved);
  // "Request(PeerInfo { .. })", "Approved(<peer id>)", "Rejected(<peer id>)".
  std::string debug() const;
};

enum class PairingAnswer { Approved, Rejected, NoAnswer };
std::string_view pairing_answer_name(PairingAnswer answer);

class PairingApproval {
 public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr std::size_t kCapacity = 5;
  static constexpr std::chrono::seconds kAnswerWait{60};

  // The server manager's two ends.
  struct ManagerEnds {
    sorvik_utils::channel::Receiver<PairingEvent> requests;
    sorvik_utils::channel::Sender<PairingEvent> answers;
  };
  // Both channels; `answer_wait` is how long a request may stay unanswered.
  static std::pair<PairingApproval, ManagerEnds> create(Duration answer_wait = kAnswerWait);

  PairingApproval(sorvik_utils::channel::Sender<PairingEvent> request_sender,
                  sorvik_utils::channel::Receiver<PairingEvent> answer_receiver, Duration answer_wait = kAnswerWait);

  enum class Asked { Sent, Full, Closed };
  // Sends the request about `peer` without waiting: Full while 5 requests wait untaken, Closed
  // (after the error line) once the manager's end is gone.
  Asked ask(const tessa_peer_identity::PeerInfo& peer);
  // Never waits. The answer about `peer_id` once it has come; answers for other peers are
  // discarded on the way. A closed answer channel or another request on it end the request
  // without an answer.
  std::optional<PairingAnswer> poll_answer(const tessa_peer_identity::PeerId& peer_id);
  // Never waits: discards every answer that came while nothing was asked.
  void discard_late_answers();

  Duration answer_wait() const { return answer_wait_; }
  // The answer channel, for a thread that waits on it beside others.
  const sorvik_utils::channel::Receiver<PairingEvent>& answers() const { return answer_receiver_; }

 private:
  // The next answer for `peer_id` (none: every answer names another peer); none when empty.
  std::optional<PairingAnswer> take_answers(const tessa_peer_identity::PeerId* peer_id);

  sorvik_utils::channel::Sender<PairingEvent> request_sender_;
  sorvik_utils::channel::Receiver<PairingEvent> answer_receiver_;
  Duration answer_wait_;
};

}  // namespace sorvik_net::listener
