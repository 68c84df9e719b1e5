// The pairing-approval exchange of a coordinator connection: the operations of ESPeerConnection
// that read and change its coordinatorState, all on its connection queue.
#include <fmt/format.h>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_log.h"
#include "framework/Networking/P2P/es_peer_connection.h"
#include "framework/Networking/P2P/es_shared_util.h"
#include "sorvik_utils/utf8.h"

namespace framework::networking::p2p {

using connectivity::internal::log_error;
using connectivity::internal::log_info;
using connectivity::internal::log_warn;
using platform::network::NetworkError;
using platform::network::Received;
using Client = pairingApprovalStateMachine::client::Case;
using Server = pairingApprovalStateMachine::server::Case;
namespace PeerInfoUtil = ESSharedUtil::Connectivity::PeerInfo;

namespace {

constexpr std::uint64_t kPairingSourceP2P = 2;

// Logs give only the size, not the bytes. An absent buffer reads "nil" while an empty one reads "0
// bytes", so the two cases stay apart in the log.
std::string dataText(const std::optional<std::vector<std::uint8_t>>& data) {
  return data ? fmt::format("{} bytes", data->size()) : std::string("nil");
}

std::string errorText(const std::optional<NetworkError>& error) { return error ? error->description() : std::string("nil"); }

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// The peer's name in a waiting or denial message; "Unknown" without one.
std::string nameIn(const std::optional<std::vector<std::uint8_t>>& data) {
  // Only an absent buffer becomes "Unknown"; a present but empty one gives an empty name.
  return data ? std::string(data->begin(), data->end()) : std::string("Unknown");
}

}  // namespace

// The name we put in our waiting and denial messages; the client at the other end reads it back
// with nameIn().
std::string ESPeerConnection::ourNameOrUnknown() {
  return PeerInfoUtil::ourPeerName(*environment_.host).value_or("Unknown");
}

// Runs the one step that belongs to the current state of our role. Callers store the new state
// first and then call this, so a pairing moves on by repeated calls. For a server with an already
// paired peer: awaitingPairingApprovalRequest arms a receive, processPeerInfo() stores
// sendPairingApproved and calls again, sendApproved() sends and then stores completed. Approved
// and completed have no step here, because acceptResolvedConnection() takes over from them.
void ESPeerConnection::processCoordinatorState() {
  ESCoordinatorState& state = coordinator();
  log_info("{} processing coordinator state: {}", description(), state.summaryText());
  if (role_ == ExternalSocketRole::Client) {
    if (!state.client) {
      log_error("Unexpected state: {}", state.fullText());
      return;
    }
    switch (state.client->kind) {
      case Client::error: pairingErrorStep(); return;
      case Client::sendPeerInfo: sendPeerInfo(); return;
      case Client::awaitingCoordinatorPairingMessage: receiveCoordinatorMessage(&ESPeerConnection::clientHandler); return;
      case Client::approved: return;
    }
    return;
  }
  if (!state.server) {
    log_error("Unexpected state: {}", state.fullText());
    return;
  }
  switch (state.server->kind) {
    case Server::error: pairingErrorStep(); return;
    case Server::awaitingPairingApprovalRequest: receiveCoordinatorMessage(&ESPeerConnection::serverHandler); return;
    case Server::sendPairingApproved: sendApproved(); return;
    case Server::sendPairingApprovalWaitingForUserInteraction: sendWaitingNotice(); return;
    case Server::sendDenied: sendDenial(); return;
    case Server::completed: return;
  }
}

// Without a connection queue nothing is armed. Otherwise the timer runs until the first
// coordinator receive completes, which cancels it. With the default limit of 5 seconds the log
// line reads 5000 ms.
void ESPeerConnection::armFirstMessageLimit() {
  auto queue = connectionQueue();
  if (!queue) return;
  firstMessageLimit_ = queue->asyncAfter(environment_.firstMessageLimit, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    log_error("{} No whole pairing request within {} ms, closing the connection", self->description(),
              std::chrono::duration_cast<std::chrono::milliseconds>(self->environment_.firstMessageLimit).count());
    // This closes the socket through pairingErrorStep(). The receive still outstanding then
    // completes on a pairing already in error and stops at the pairingEnded() check.
    self->failPairing(std::nullopt);
  });
}

// Arms exactly one receive and passes its result to the handler once. Whoever expects a further
// message must call this again, as processAwaitingResponseToUserInput() does. The handler is a
// member pointer, so the completion needs only a weak reference to the connection.
void ESPeerConnection::receiveCoordinatorMessage(MessageHandler handler) {
  connection_->receive(1, static_cast<std::size_t>(config_.maxRecvLength), [weak = weak_from_this(), handler](Received received) {
    auto self = weak.lock();
    if (!self) return;
    // Cancelled before the result is looked at, since the limit covers only the first message. The
    // user's answer may take much longer: 60 seconds against 5 by default.
    self->firstMessageLimit_.cancel();
    self->heardFromPeer_ = true;
    // Ended already (the first message's time ran out): what the closed socket says adds nothing.
    if (self->pairingEnded()) return;
    // An error is looked at before a message, so a result that carries both counts as a failure
    // and its message type is not read.
    if (received.error) {
      log_error("{} receiveCoordinatorPairingMessage error: {}, State: {}", self->description(), received.error->description(),
                self->coordinator().fullText());
      ((*self).*handler)(received.error, std::nullopt, std::move(received.data));
      return;
    }
    if (received.message) {
      const auto kind = messageType(*received.message);
      log_info("{} recv coordinator msg: FramerMessage({}, {}), type: {}", self->description(), textForm(kind),
               dataText(received.data), textForm(kind));
      ((*self).*handler)(std::nullopt, kind, std::move(received.data));
      return;
    }
    // Neither an error nor a typed message came. The handler gets no kind, which both handlers
    // treat as a failed pairing without a network error.
    log_error("{} Failed to extract coordinator msg type from metadata. State: {}, Data: {}", self->description(),
              self->coordinator().fullText(), dataText(received.data));
    ((*self).*handler)(std::nullopt, std::nullopt, std::move(received.data));
  });
}

// Lets only a pairing request through to processMessage(). A client that sends pairingApproved or
// pairingApprovalDenied to a server is therefore cut off here, and those branches are not reached
// in the server role.
void ESPeerConnection::serverHandler(std::optional<NetworkError> error, std::optional<ESCoordinatorMessageType> kind,
                                     std::optional<std::vector<std::uint8_t>> data) {
  if (error || !kind) {
    failPairing(error);
    return;
  }
  if (*kind != ESCoordinatorMessageType::pairingApprovalRequest) {
    log_error("{} Unexpected msg type `{}` when expecting `{}`", description(), textForm(*kind),
              textForm(ESCoordinatorMessageType::pairingApprovalRequest));
    failPairing(std::nullopt);
    return;
  }
  processMessage(*kind, data);
}

// Accepts every kind, unlike serverHandler(), and leaves the sorting to processMessage(). A
// pairing request sent to a client gets past this point and is refused by the role check in
// processPeerInfo().
void ESPeerConnection::clientHandler(std::optional<NetworkError> error, std::optional<ESCoordinatorMessageType> kind,
                                     std::optional<std::vector<std::uint8_t>> data) {
  if (error || !kind) {
    failPairing(error);
    return;
  }
  processMessage(*kind, data);
}

void ESPeerConnection::processMessage(ESCoordinatorMessageType kind, const std::optional<std::vector<std::uint8_t>>& data) {
  log_info("{} Processing coordinator state: {}, msg: {}", description(), coordinator().fullText(), textForm(kind));
  switch (kind) {
    case ESCoordinatorMessageType::pairingApprovalRequest: processPeerInfo(data); return;
    case ESCoordinatorMessageType::pairingApproved: processApproved(); return;
    case ESCoordinatorMessageType::pairingApprovalWaitingForUserInteraction: processAwaitingResponseToUserInput(data); return;
    case ESCoordinatorMessageType::pairingApprovalDenied: processDenied(data); return;
    case ESCoordinatorMessageType::rawBytesPassthrough:
      log_warn("{} Unexpected `rawBytesPassthrough` message type before pairing approval completed", description());
      return;
    case ESCoordinatorMessageType::invalid:
      log_info("{} Unexpected invalid message", description());
      failPairing(std::nullopt);
      return;
  }
}

// The client's opening step: sends our peer info as the pairing request, then waits for the
// server's verdict. Having no peer info, or failing to send it, ends the pairing.
void ESPeerConnection::sendPeerInfo() {
  ESCoordinatorState& state = coordinator();
  if (!state.client || state.client->kind != Client::sendPeerInfo) {
    log_error("{} Failed to send peer info due to unexpected state: {}", description(), state.fullText());
    return;
  }
  log_info("{} State: {}, Sending `{}`", description(), state.client->text(), textForm(ESCoordinatorMessageType::pairingApprovalRequest));
  auto json = PeerInfoUtil::ourPeerInfoJSON(*environment_.host);
  if (!json) {
    log_error("{} Failed to obtain peer info for pairing approval.", description());
    failPairing(std::nullopt);
    return;
  }
  // The server refuses a request that is not valid UTF-8, so such text is stopped here before it
  // is sent.
  if (!sorvik_utils::utf8::is_valid(*json)) {
    log_error("{} Failed to obtain data from peer info json string for pairing approval.", description());
    failPairing(std::nullopt);
    return;
  }
  log_info("{} sending peer info: {}", description(), *json);
  // The message type travels in the content context and the body is the bare JSON. The receiving
  // side gets the type back from the message metadata through messageType().
  connection_->send(bytesOf(*json), contentContext(ESCoordinatorMessageType::pairingApprovalRequest), true,
                    [weak = weak_from_this()](std::optional<NetworkError> error) {
                      auto self = weak.lock();
                      if (!self) return;
                      if (error) {
                        log_error("{} Failed to send peer info: {}", self->description(), error->description());
                        self->failPairing(std::nullopt);
                        return;
                      }
                      // The state moves on only after the send has succeeded, so no verdict is
                      // awaited for a request that did not go out. The call below then arms the
                      // receive.
                      self->coordinator().client = {Client::awaitingCoordinatorPairingMessage, std::nullopt};
                      self->processCoordinatorState();
                    });
}

void ESPeerConnection::processApproved() {
  log_info("{} processApproved, attempting to accept connection", description());
  // Stored before the connection is accepted, so acceptResolvedConnection() already finds the
  // client approved. No processCoordinatorState() call follows, because approved has no step of
  // its own.
  coordinator().client = {Client::approved, std::nullopt};
  acceptResolvedConnection();
}

void ESPeerConnection::processAwaitingResponseToUserInput(const std::optional<std::vector<std::uint8_t>>& data) {
  log_info("{} processAwaitingResponseToUserInput", description());
  // A second guard: serverHandler() already turns this message away before it gets here.
  if (role_ == ExternalSocketRole::Server) {
    log_warn("{} Ignoring unexpected call to `processAwaitingResponseToUserInput` on server.", description());
    return;
  }
  environment_.host->pendingPairingToRemoteHostP2P(nameIn(data));
  // The waiting notice is not the verdict, so another receive is needed or the approval or denial
  // would go unread. The client's state stays awaitingCoordinatorPairingMessage, and a repeated
  // notice simply passes through here again.
  receiveCoordinatorMessage(&ESPeerConnection::clientHandler);
}

void ESPeerConnection::processDenied(const std::optional<std::vector<std::uint8_t>>& data) {
  log_info("{} processDenied", description());
  connectivity::QXRemoteHost remote;
  remote.name = nameIn(data);
  // The host is told on the main queue. The closure holds the host and a copy of the remote, not
  // this connection, so the notice still arrives if the connection is gone by then.
  mainQueue().post([host = environment_.host, remote] { host->remoteHostDeniedPairing(remote, 0); });
}

// Decides what the server does with a request: a paired peer is approved at once, a peer the user
// refused earlier is denied without a prompt, and any other goes to askUser(). A request that is
// missing, not UTF-8 or not parseable ends the pairing without a denial message, since no peer
// could be read from it.
void ESPeerConnection::processPeerInfo(const std::optional<std::vector<std::uint8_t>>& data) {
  log_info("{} processPeerInfo", description());
  if (role_ == ExternalSocketRole::Client) {
    log_error("{} Unexpected peer info data on client - cancelling pairing", description());
    failPairing(std::nullopt);
    return;
  }
  if (!data) {
    log_error("{} No data byte buffer available for peer info: nil", description());
    failPairing(std::nullopt);
    return;
  }
  const std::string json(data->begin(), data->end());
  if (!sorvik_utils::utf8::is_valid(json)) {
    log_error("{} Failed to convert peer info data to JSON string", description());
    failPairing(std::nullopt);
    return;
  }
  auto peer = PeerInfoUtil::peerInfo(json);
  if (!peer) {
    log_error("{} Failed obtain peer info struct from json data", description());
    failPairing(std::nullopt);
    return;
  }
  log_info("{} Checking pairing approval for peer `{}`, peerId: {}", description(), peerText(peer->name), peerText(peer->peer_id));
  bool paired = false;
  try {
    paired = environment_.host->peerIdIsPaired(peer->peer_id);
  } catch (const std::exception& panic) {
    // Dropped by the queue, it would leave the pairing waiting for good.
    log_error("{} Engine panic while checking whether peerId {} is paired: {}", description(), peerText(peer->peer_id), panic.what());
    failPairing(std::nullopt);
    return;
  }
  // Checked before the denied list, so a peer that is paired by now gets in even if the user
  // refused it earlier in this process.
  if (paired) {
    coordinator().server = {Server::sendPairingApproved, std::nullopt};
    processCoordinatorState();
    return;
  }
  if (environment_.deniedPeers->isDenied(peer->peer_id)) {
    log_info("{} peerId {} was denied by the user earlier, refusing without asking", description(), peerText(peer->peer_id));
    coordinator().server = {Server::sendDenied, std::nullopt};
    processCoordinatorState();
    return;
  }
  log_info("{} peerId not yet approved, proceeding with pairing approval alert for host: {}", description(), peerText(peer->name));
  askUser(peer->name, peer->peer_id, json);
}

// Queues a question to the user and starts the wait for the answer. The peer gets its waiting
// notice straight away, even when other prompts are ahead in line.
void ESPeerConnection::askUser(const std::string& peerName, const std::string& peerId, const std::string& json) {
  // Each question has its own number, and an answer counts only while that number is current. The
  // first question is 1; settling it raises the counter to 2, so a late turn, tap or timeout that
  // still carries 1 is ignored.
  const std::uint64_t request = ++pairingRequest_;
  auto queue = connectionQueue();
  // The turn may come on another connection's queue: it only hops onto ours.
  auto place = environment_.pairingPrompts->request(peerId, [queue, weak = weak_from_this(), request] {
    if (!queue) return;
    // The connection queue is serial and askUser() is running on it. Even a turn granted inside
    // request() itself therefore reaches showPrompt() only after the pending peer fields and the
    // state below are set.
    queue->async([weak, request] {
      if (auto self = weak.lock()) self->showPrompt(request);
    });
  });
  // No place in the line means a denial now, but the peer is not added to the denied list, so it
  // may ask again later.
  if (!place) {
    log_info("{} peerId {} not asked now: {}, refusing", description(), peerText(peerId), ESPairingPrompts::text(place.error()));
    coordinator().server = {Server::sendDenied, std::nullopt};
    processCoordinatorState();
    return;
  }
  // Held for as long as the question is open; releasePrompt() gives it up.
  promptPlace_ = std::move(*place);
  pendingPeerJson_ = json;
  pendingPeerId_ = peerId;
  pendingPeerName_ = peerName;
  // This state also marks the question as open. showPrompt(), peerEndWatched() and settleAnswer()
  // act on the request only while it lasts.
  coordinator().server = {Server::sendPairingApprovalWaitingForUserInteraction, std::nullopt};
  processCoordinatorState();
  // The peer's wait counts from its request, also while it waits its turn for the prompt.
  if (queue) {
    answerLimit_ = queue->asyncAfter(environment_.pairingAnswerLimit, [weak = weak_from_this(), request] {
      // Running out of time counts as a no that did not come from the user, so it closes the
      // prompt and is not remembered against the peer.
      if (auto self = weak.lock()) self->settleAnswer(request, false, false);
    });
  }
}

void ESPeerConnection::showPrompt(std::uint64_t request) {
  const ESCoordinatorState& state = coordinator();
  // Settled or ended while it waited its turn.
  if (request != pairingRequest_ || !state.server || state.server->kind != Server::sendPairingApprovalWaitingForUserInteraction) return;
  // Set when the prompt is posted, not when it appears. A request that ends right afterwards still
  // posts its closing, which runs on the main queue behind the showing.
  promptShown_ = true;
  // The requester is built here, on the connection queue, because the pending peer fields must not
  // be read from the main queue.
  mainQueue().post([weak = weak_from_this(), host = environment_.host, requester = requester(), request] {
    host->showPairingApproval(requester, kPairingSourceP2P, [weak, request](bool approved) {
      if (auto self = weak.lock()) self->userAnswered(request, approved);
    });
  });
}

// Showing and closing a prompt both use this, so the host gets the same name and peer_id each
// time.
connectivity::QXRemoteHost ESPeerConnection::requester() const {
  connectivity::QXRemoteHost remote;
  remote.name = pendingPeerName_;
  remote.infoDictionary.emplace("peer_id", pendingPeerId_);
  return remote;
}

// A second call does nothing. When the user says no, settleAnswer() releases first with true; the
// denial then ends in pairingErrorStep(), which releases again with false, but promptShown_ is
// already false and no closing is posted.
void ESPeerConnection::releasePrompt(bool answeredByUser) {
  if (promptShown_ && !answeredByUser) {
    log_info("{} Closing the pairing prompt of peerId {}: its request ended unanswered", description(), peerText(pendingPeerId_));
    mainQueue().post([host = environment_.host, requester = requester()] { host->pairingRequesterLeft(requester); });
  }
  promptShown_ = false;
  promptPlace_.reset();
}

// With no receive outstanding, a peer that leaves while the user is thinking would go unnoticed
// and its prompt would stay up until the time limit.
void ESPeerConnection::watchForPeerEnd() {
  {
    std::lock_guard guard(lock_);
    // Set before the receive is armed, so a completion that comes at once cannot clear the flag
    // before it is set.
    watching_ = true;
  }
  connection_->receive(1, static_cast<std::size_t>(config_.maxRecvLength), [weak = weak_from_this()](Received received) {
    if (auto self = weak.lock()) self->peerEndWatched(std::move(received));
  });
}

void ESPeerConnection::peerEndWatched(Received received) {
  bool loopWaiting = false;
  {
    std::lock_guard guard(lock_);
    watching_ = false;
    // Both flags change under one lock, so a receivePartial() on another thread sees either a
    // watch still running or one that has finished, not a mixture.
    loopWaiting = std::exchange(loopWaiting_, false);
  }
  const ESCoordinatorState& state = coordinator();
  // sendPairingApproved counts as well as completed: the approval may still be on its way out when
  // this receive completes.
  if (state.server && (state.server->kind == Server::completed || state.server->kind == Server::sendPairingApproved)) {
    // Approved meanwhile: the peer's first session bytes, or its end, belong to the receive loop.
    if (loopWaiting) {
      // Called after lock_ has been released, since the mutex is not recursive and handling the
      // data may need it.
      handleReceived(std::move(received));
    } else {
      std::lock_guard guard(lock_);
      // The receive loop has not asked yet, so the result is kept for it; dropping it would lose
      // the peer's first session bytes.
      watched_ = std::move(received);
    }
    return;
  }
  // The request was denied or has failed meanwhile, and the step for that state already brings the
  // connection to its end.
  if (!state.server || state.server->kind != Server::sendPairingApprovalWaitingForUserInteraction) return;
  if (received.error || !received.data) {
    log_info("{} The peer left while awaiting the user's pairing answer", description());
  } else {
    log_warn("{} Unexpected coordinator message while awaiting the user's pairing answer", description());
  }
  // A message ends the pairing just as the peer's departure does: between its request and the
  // verdict a client must send nothing.
  failPairing(received.error);
}

// The host may call this from any thread, so the answer only counts once it has moved to the
// connection queue.
void ESPeerConnection::userAnswered(std::uint64_t request, bool approved) {
  auto queue = connectionQueue();
  if (!queue) return;
  queue->async([weak = weak_from_this(), request, approved] {
    if (auto self = weak.lock()) self->settleAnswer(request, approved, true);
  });
}

// The first answer wins. The user's tap and the time limit both run here on the same serial queue,
// so they cannot overlap, and whichever comes second fails the check below.
void ESPeerConnection::settleAnswer(std::uint64_t request, bool approved, bool fromUser) {
  ESCoordinatorState& state = coordinator();
  if (request != pairingRequest_ || !state.server || state.server->kind != Server::sendPairingApprovalWaitingForUserInteraction) {
    log_info("{} Ignoring a pairing answer that came after the request was settled", description());
    return;
  }
  // Retires this request's number, so anything still carrying it is ignored from here on.
  ++pairingRequest_;
  answerLimit_.cancel();
  releasePrompt(fromUser);
  if (!fromUser) {
    log_info("{} No pairing answer from the user within {} s, denying", description(),
             std::chrono::duration_cast<std::chrono::seconds>(environment_.pairingAnswerLimit).count());
  }
  if (approved) {
    log_info("{} User approved p2p pairing, informing peer", description());
    // The host gets the peer's JSON exactly as received, and gets it before the approval goes out
    // to the peer.
    environment_.host->approvePeer(pendingPeerJson_);
    state.server = {Server::sendPairingApproved, std::nullopt};
  } else {
    log_error("{} User cancelled p2p pairing, bailing connection", description());
    // Only the user's own no is remembered. After a timeout the same peer may ask again and be
    // shown to the user.
    if (fromUser) environment_.deniedPeers->deny(pendingPeerId_);
    state.server = {Server::sendDenied, std::nullopt};
  }
  processCoordinatorState();
}

// Reached both for a peer that was already paired and for one the user has just approved.
void ESPeerConnection::sendApproved() {
  log_info("{} peerId already approved, informing peer", description());
  sendCoordinatorMessage(ESCoordinatorMessageType::pairingApproved, std::nullopt,
                         [](ESPeerConnection& self, std::optional<NetworkError> error) {
                           if (error) {
                             log_info("{} Failed to send approved coordinator message - cancelling pairing approval",
                                      self.description());
                             self.failPairing(error);
                             return;
                           }
                           log_info("{} Informed peer, proceeding with accepting connection", self.description());
                           // Completed only after the approval has been sent, and before the
                           // connection is accepted. If the send fails, the pairing fails and the
                           // connection is not accepted.
                           self.coordinator().server = {Server::completed, std::nullopt};
                           self.acceptResolvedConnection();
                         });
}

void ESPeerConnection::sendWaitingNotice() {
  log_info("{} sendPairingApprovalWaitingForUserInteractionMessage", description());
  sendCoordinatorMessage(ESCoordinatorMessageType::pairingApprovalWaitingForUserInteraction, bytesOf(ourNameOrUnknown()),
                         [](ESPeerConnection& self, std::optional<NetworkError> error) {
                           if (error) {
                             self.failPairing(error);
                             return;
                           }
                           log_info("{} sent PairingApprovalWaitingForUserInteractionMessage", self.description());
                           // The state is read again because the question may have been settled
                           // while the notice was being sent. A watch started then would take the
                           // receive that belongs to the session.
                           const auto& now = self.coordinator().server;
                           if (now && now->kind == Server::sendPairingApprovalWaitingForUserInteraction) self.watchForPeerEnd();
                         });
}

// Also used when the peer was refused earlier, got no place in the prompts' line, or ran out of
// time.
void ESPeerConnection::sendDenial() {
  log_info("{} pairing approval denied by user interaction, informing peer", description());
  sendCoordinatorMessage(ESCoordinatorMessageType::pairingApprovalDenied, bytesOf(ourNameOrUnknown()),
                         [](ESPeerConnection& self, std::optional<NetworkError> error) {
                           if (error) {
                             log_info("{} Failed to send cancelled coordinator message - cancelling pairing approval",
                                      self.description());
                           }
                           // Runs whether or not the send succeeded. Closing waits for the send to
                           // complete, because cancelling at once could cut off the denial before
                           // the peer gets it.
                           self.failPairing(std::nullopt);
                         });
}

// Absent data goes out as an empty body, as with pairingApproved, where the type alone carries the
// meaning. The completion gets the connection by reference, held alive for the call, and is
// skipped if the connection is gone.
void ESPeerConnection::sendCoordinatorMessage(
    ESCoordinatorMessageType type, std::optional<std::vector<std::uint8_t>> data,
    std::function<void(ESPeerConnection&, std::optional<NetworkError>)> completion) {
  log_info("{} State: {}, Sending `{}`", description(), coordinator().fullText(), textForm(type));
  connection_->send(data.value_or(std::vector<std::uint8_t>{}), contentContext(type), true,
                    [weak = weak_from_this(), type, completion = std::move(completion)](std::optional<NetworkError> error) {
                      auto self = weak.lock();
                      if (!self) return;
                      log_info("{} sent msg: {}, err: {}", self->description(), textForm(type), errorText(error));
                      completion(*self, error);
                    });
}

// True only in the error state. Approved, completed and a denial still being sent do not count as
// ended.
bool ESPeerConnection::pairingEnded() {
  const ESCoordinatorState& state = coordinator();
  return role_ == ExternalSocketRole::Client ? state.client && state.client->kind == Client::error
                                             : state.server && state.server->kind == Server::error;
}

// Overwrites whatever state our role had but takes no action; failPairing() follows it with the
// step that closes the connection.
void ESPeerConnection::setRoleError(std::optional<NetworkError> error) {
  if (role_ == ExternalSocketRole::Client) {
    coordinator().client = {Client::error, std::move(error)};
  } else {
    coordinator().server = {Server::error, std::move(error)};
  }
}

// The common way out of a pairing. It runs straight through to pairingErrorStep(), so the
// connection has been told to cancel by the time this returns, and callers must return without
// taking another step.
void ESPeerConnection::failPairing(std::optional<NetworkError> error) {
  if (error) {
    log_error("{} Bailing pairing approval due to error: {}", description(), error->description());
  } else {
    log_error("{} Mutating to pairing failed.", description());
  }
  setRoleError(std::move(error));
  processCoordinatorState();
}

void ESPeerConnection::pairingErrorStep() {
  const ESCoordinatorState& state = coordinator();
  // The role's state is present here, because processCoordinatorState() has checked it before
  // calling this.
  const auto& error = role_ == ExternalSocketRole::Client ? state.client->error : state.server->error;
  log_error("{} Pairing approval failed with state: {}, error: {}. Cancelling connection.", description(), state.fullText(),
            errorText(error));
  answerLimit_.cancel();
  // False, because a question still open at this point was not answered by the user: a prompt on
  // screen is closed and the next peer in line gets its turn.
  releasePrompt(false);
  connection_->cancel();
}

}  // namespace framework::networking::p2p
