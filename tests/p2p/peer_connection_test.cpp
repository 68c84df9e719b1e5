// The peer connection against a recording platform connection: interface vetting, the opening
// datagram and its one-second checks on a virtual clock, acceptance, the receive loop and sends.
#include <gtest/gtest.h>

#include <cerrno>

#include "p2p_harness.h"
#include "sorvik_utils/thread.h"

namespace p2p_tests {
namespace {

using platform::network::Interface;
using platform::network::NetworkError;
using platform::network::Path;
using platform::network::Received;
using Role = ESConfig::SocketRole;
using State = ESPeerConnection::State;

// Each row gives a path and the state, log line and number of cancels it must lead to. The first
// five stop at a check; the last three pass them all and show the opening step, which depends on
// protocol and role.
TEST(PeerConnectionReady, InterfacesAreVettedInOrderBeforeTheOpeningStep) {
  struct Case {
    const char* name;
    ESProtocol protocol;
    Role role;
    Path path;
    // Serves for both counters below, the endpoint's cancels and the platform connection's. It is
    // 0 for a missing local interface, which fails the peer's state without cancelling anything.
    int endpointCancels;
    std::string state;
    std::string line;
  };
  Path noLocal = awdlPath();
  noLocal.localInterface.reset();
  // Just the local side is changed, so the two interfaces differ as well. The line about a
  // prohibited interface is expected, which shows that this check comes before the comparison.
  Path wired = awdlPath();
  wired.localInterface = Interface{"eth0", InterfaceType::wiredEthernet};
  Path noRemote = awdlPath();
  noRemote.remoteInterface.reset();
  // The text for ECONNABORTED, 103 on Linux: cancelling the endpoint comes back as an aborted
  // connection, and that is the reason the state keeps.
  const std::string aborted =
      "failed(reason: \"stateUpdateHandler failed error: POSIXErrorCode(rawValue: 103): Software caused connection abort\")";
  const Case cases[] = {
      {"no local interface", ESProtocol::tcp, Role::Coordinator, noLocal, 0,
       "failed(reason: \"Unable to obtain current path interface for connection: [recording]\")",
       " Unable to obtain current path interface for connection: [recording]"},
      {"prohibited", ESProtocol::udp, Role::SessionData, wired, 1, aborted, " Cancelling prohibited interface: eth0"},
      {"no remote", ESProtocol::udp, Role::SessionData, noRemote, 1, aborted,
       " Expected remote interface for [recording] - cancelling"},
      {"other name", ESProtocol::tcp, Role::Coordinator, awdlPath(InterfaceType::wifi, "en1"), 1, aborted,
       " Mismatched local & remote interfaces - names: `awdl0`, en1, types: `wifi`, wifi  - cancelling"},
      {"other type", ESProtocol::tcp, Role::Coordinator, awdlPath(InterfaceType::wiredEthernet), 1, aborted,
       " Mismatched local & remote interfaces - names: `awdl0`, awdl0, types: `wifi`, wiredEthernet  - cancelling"},
      {"coordinator", ESProtocol::tcp, Role::Coordinator, awdlPath(), 0, "resolved(awaitingPairingApproval)",
       " processing coordinator state: Server state: awaitingPairingApprovalRequest"},
      {"tcp session data", ESProtocol::tcp, Role::SessionData, awdlPath(), 0, "resolved(ready(peerApproved))",
       " accepted as fully resolved and ready"},
      {"udp", ESProtocol::udp, Role::SessionData, awdlPath(), 0, "resolved(awaitingUdpAck(timeoutCount: 0))",
       " Awaiting initialUDPMsg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connectivity_fakes::LogCapture log;
    FakePeer fake;
    fake.make(c.protocol, c.role);
    // The path has to be set before ready is played, because the interfaces are vetted at that
    // point.
    fake.connection->setPath(c.path);
    fake.peer->start();
    fake.connection->play(ConnectionState::Kind::ready);
    fake.settle();
    EXPECT_EQ(fake.peer->state().text(), c.state);
    EXPECT_EQ(fake.connection->endpointCancels(), c.endpointCancels);
    // A cancelled endpoint fails the platform connection, which is then closed.
    EXPECT_EQ(fake.connection->cancels(), c.endpointCancels);
    EXPECT_EQ(linesWith(log, c.line), 1u);
  }
}

// The hello is 13 bytes long, so the first receive asks for exactly 13. Sending does not wait for
// the other side's hello: ours is already out before any answer is given.
TEST(PeerConnectionOpening, BothEndsSayHelloAndTheRightDatagramResolves) {
  FakePeer fake;
  fake.make(ESProtocol::udp, Role::SessionData);
  fake.ready();
  ASSERT_EQ(fake.connection->sent().size(), 1u);
  EXPECT_EQ(fake.connection->sent()[0].content, bytes("helloTessaron"));
  EXPECT_EQ(fake.connection->sent()[0].context.identifier, "SessionData");
  EXPECT_EQ(fake.connection->receiveBounds(), (std::pair<std::size_t, std::size_t>{13, 13}));
  ASSERT_TRUE(fake.connection->answerReceive(Received::bytes(bytes("helloTessaron"), true)));
  fake.settle();
  EXPECT_EQ(fake.peer->state(), State::readyWith(State::Ready::receivedUdpAck));
  // One tick more than the five checks that would end a silent connection. A check still running
  // after the hello would add a failure to the single resolve event.
  for (int i = 0; i < 6; ++i) fake.tick();
  EXPECT_EQ(fake.delegate->events(), std::vector<std::string>{"resolve"});
}

// The three texts are wrong in different ways: 13 bytes with a wrong last letter, 5 bytes and so
// too short, and 14 bytes that begin with the right hello. Comparing just the length or just the
// beginning would let one of them through.
TEST(PeerConnectionOpening, AWrongFirstDatagramFailsTheConnectionOnce) {
  for (const char* first : {"helloTessaroX", "hello", "helloTessaron!"}) {
    SCOPED_TRACE(first);
    FakePeer fake;
    fake.make(ESProtocol::udp, Role::SessionData);
    fake.ready();
    ASSERT_TRUE(fake.connection->answerReceive(Received::bytes(bytes(first), true)));
    fake.settle();
    EXPECT_EQ(fake.connection->cancels(), 1);
    // The connection is cancelled too, but the state must stay at the failure and its reason
    // instead of changing to cancelled.
    EXPECT_EQ(fake.peer->state(), State::failed("Invalid initial UDP message received"));
    EXPECT_EQ(fake.delegate->events(), std::vector<std::string>{"fail unknown"});
  }
}

// Checks one to four raise the count in the state. The fifth is due at 5000 ms: at 4999 ms the
// owner has heard nothing, and one millisecond later it gets the timeout.
TEST(PeerConnectionOpening, ASilentPeerTimesOutOnceAtTheFifthCheck) {
  connectivity_fakes::LogCapture log;
  FakePeer fake;
  fake.make(ESProtocol::udp, Role::SessionData);
  fake.ready();
  for (int check = 1; check <= 4; ++check) {
    fake.tick();
    EXPECT_EQ(fake.peer->state(), State::awaitingUdpAck(check));
    EXPECT_TRUE(fake.delegate->events().empty());
  }
  fake.tick(std::chrono::milliseconds(999));
  EXPECT_TRUE(fake.delegate->events().empty());
  fake.tick(std::chrono::milliseconds(1));
  EXPECT_EQ(fake.delegate->events(), std::vector<std::string>{"fail initialUdpAckTimedOut"});
  // The fifth check reports the failure without raising the count, so the state still says 4
  // although the log says 5 of 5.
  EXPECT_EQ(fake.peer->state(), State::awaitingUdpAck(4));
  EXPECT_EQ(linesWith(log, " awaiting initialUDPMsg timed out [5 of 5]"), 1u);
  // The checks must have stopped after the timeout; otherwise the owner would be told of the same
  // failure again.
  for (int i = 0; i < 3; ++i) fake.tick();
  EXPECT_EQ(fake.delegate->events().size(), 1u);
}

// A missing owner counts as a no, since nobody is left to use or close the connection.
TEST(PeerConnectionAcceptance, AnOwnerThatSaysNoOrIsGoneGetsTheConnectionCancelled) {
  for (bool ownerGone : {false, true}) {
    SCOPED_TRACE(ownerGone);
    FakePeer fake;
    fake.make(ESProtocol::tcp, Role::SessionData);
    fake.delegate->answer = false;
    // Done before ready(), so the owner is already gone when the connection would offer itself.
    // The events cannot be read after this, so both rounds check the connection and the state.
    if (ownerGone) fake.delegate.reset();
    fake.ready();
    EXPECT_EQ(fake.connection->cancels(), 1);
    EXPECT_EQ(fake.peer->state(), State::cancelled());
  }
}

TEST(PeerConnectionLifecycle, APlatformFailureClosesTheConnectionAndKeepsItsReason) {
  FakePeer fake;
  fake.make(ESProtocol::tcp, Role::Coordinator);
  fake.peer->start();
  fake.connection->play(ConnectionState::Kind::failed, NetworkError::fromErrno(ECONNRESET));
  fake.settle();
  EXPECT_EQ(fake.connection->cancels(), 1);
  // Taking the handler off lets a later state change of the closed connection go unheard, so it
  // cannot replace the reason checked next.
  EXPECT_FALSE(fake.connection->hasStateHandler());
  EXPECT_EQ(fake.peer->state(),
            State::failed("stateUpdateHandler failed error: POSIXErrorCode(rawValue: 104): Connection reset by peer"));
  fake.peer->start();  // started once only
  EXPECT_EQ(fake.peer->connectionQueue()->label(), "TessaP2P_PeerConnectionRx_tcp");
}

// Collects what the receive completion gets, along with the thread it ran on. The completion and
// the test use it from different threads, so access goes through the lock. count() takes the lock
// itself and must not be called while the caller holds it.
struct Delivery {
  std::mutex lock;
  std::vector<std::string> items;
  std::vector<std::string> threads;
  void add(const std::expected<std::vector<std::uint8_t>, ESPeerConnectionError>& result) {
    std::lock_guard guard(lock);
    items.push_back(result ? std::string(result->begin(), result->end()) : "error " + result.error().text());
    // Read inside the completion, so the entry at an index names the thread that delivered the
    // item at the same index.
    threads.emplace_back(sorvik_utils::thread::current_name());
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return items.size();
  }
};

TEST(PeerConnectionReceive, ChunksGoToTheirQueueAndTheStreamEndStopsTheLoopOnce) {
  for (Role role : {Role::Coordinator, Role::SessionData}) {
    SCOPED_TRACE(static_cast<int>(role));
    FakePeer fake;
    // The loop starts once the connection is resolved, as the connector starts it: a coordinator
    // after the pairing (a paired peer's, approved at once), whose watch the loop then takes over.
    fake.host->paired = true;
    fake.host->ourPeerInfo = R"({"peer_id":"mac-1","name":"Studio Mac","last_seen":1})";
    fake.make(ESProtocol::tcp, role);
    // Shared with the completion, which holds its own reference, so a late delivery still finds
    // the object after this round of the loop has ended.
    auto delivered = std::make_shared<Delivery>();
    fake.peer->setRecvCompletion([delivered](auto result) { delivered->add(result); });
    fake.connection->setPath(awdlPath());
    fake.peer->start();
    fake.connection->play(ConnectionState::Kind::ready);
    fake.settle();
    if (role == Role::Coordinator) {
      fake.feed(framework::networking::p2p::ESCoordinatorMessageType::pairingApprovalRequest,
                R"({"peer_id":"tablet-1","name":"Tablet","last_seen":5})");
    }
    ASSERT_EQ(fake.peer->state(), State::readyWith(State::Ready::peerApproved)) << fake.peer->state().text();
    // Taken after the pairing, so the coordinator's approval is not counted. The comparison at the
    // end then shows that the receive loop sends nothing itself.
    const auto before = fake.connection->sent().size();
    fake.peer->receivePartial();
    // From one byte up to 2 MiB (2 * 1024 * 1024), so a chunk is delivered as soon as there is
    // something to read.
    EXPECT_EQ(fake.connection->receiveBounds(), (std::pair<std::size_t, std::size_t>{1, 2097152}));
    ASSERT_TRUE(fake.connection->answerReceive(Received::bytes(bytes("one"), false)));
    // The loop opens its next receive after it has dealt with the chunk, so the test waits for
    // that before it answers again.
    ASSERT_TRUE(eventually([&] { return fake.connection->receivePending(); }));
    ASSERT_TRUE(fake.connection->answerReceive(Received::bytes({}, true)));  // an empty message is data
    ASSERT_TRUE(eventually([&] { return fake.connection->receivePending(); }));
    // Complete but with no content set, unlike the empty message above. That difference is what
    // separates the end of the stream from a message of zero bytes.
    Received end;
    end.isComplete = true;
    ASSERT_TRUE(fake.connection->answerReceive(end));
    // Three deliveries are due: the chunk, the empty message and one error for the end of the
    // stream.
    ASSERT_TRUE(eventually([&] { return delivered->count() == 3; }));
    fake.settle();
    EXPECT_FALSE(fake.connection->receivePending());
    // Taken after the waiting is over, because count() needs the same lock and would block on it
    // here.
    std::lock_guard guard(delivered->lock);
    EXPECT_EQ(delivered->items,
              (std::vector<std::string>{"one", "", "error networkError(POSIXErrorCode(rawValue: 107): The peer ended the stream)"}));
    // Session data is handed to a consumer queue of its own, while a coordinator's chunks stay on
    // the connection's queue.
    const std::string queue = role == Role::SessionData ? "TessaP2P_FFI_Inbound_Consumer" : "TessaP2P_PeerConnectionRx_tcp";
    EXPECT_EQ(delivered->threads[0], queue);
    EXPECT_EQ(fake.connection->sent().size(), before);
  }
}

TEST(PeerConnectionReceive, WithoutACompletionChunksSinkAndTheLoopGoesOn) {
  connectivity_fakes::LogCapture log;
  FakePeer fake;
  fake.make(ESProtocol::udp, Role::SessionData);
  fake.ready();
  // Resolved by the peer's hello first, as the connector waits for before it starts the loop.
  ASSERT_TRUE(fake.connection->answerReceive(Received::bytes(bytes("helloTessaron"), true)));
  fake.settle();
  fake.peer->receivePartial();
  // With no completion set, these 4 bytes are dropped and logged with their count. The next
  // receive must be open afterwards, or the connection would stop reading for good.
  ASSERT_TRUE(fake.connection->answerReceive(Received::bytes(bytes("abcd"), true)));
  fake.settle();
  EXPECT_TRUE(fake.connection->receivePending());
  EXPECT_EQ(linesWith(log, " No receive completion handler available \u2013 sinking 4 bytes"), 1u);
}

TEST(PeerConnectionSend, PayloadsLeaveOnlyWhenReadyAsOnePassThroughMessageEach) {
  connectivity_fakes::LogCapture log;
  FakePeer fake;
  fake.make(ESProtocol::tcp, Role::SessionData);
  const auto payload = bytes("session");
  // Sent before the connection was started, so the 7 bytes are dropped and not kept for later:
  // after ready() the list holds just the two payloads sent from then on.
  fake.peer->send(payload);
  EXPECT_TRUE(fake.connection->sent().empty());
  EXPECT_EQ(linesWith(log, " skipping send for 7 bytes, connection state not ready: setup"), 1u);
  fake.ready();
  fake.peer->send(payload);
  fake.peer->send(payload);
  // The same payload twice must show up as two messages, so payloads sent one after the other are
  // not joined.
  EXPECT_EQ(fake.sentTypes(), (std::vector<std::string>{"rawBytesPassthrough session", "rawBytesPassthrough session"}));
  EXPECT_TRUE(fake.connection->sent()[0].isComplete);
}

}  // namespace
}  // namespace p2p_tests
