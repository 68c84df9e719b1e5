// The pairing-approval exchange of a coordinator connection against a recording platform
// connection and a recording host: the server's paired, approved, denied and unanswered flows,
// the client's steps, and the first messages that end a pairing.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "p2p_harness.h"

namespace p2p_tests {
namespace {

using framework::networking::p2p::ESCoordinatorMessageType;
using platform::network::NetworkError;
using platform::network::Received;
using Role = ESConfig::SocketRole;
using State = ESPeerConnection::State;
using Type = ESCoordinatorMessageType;

constexpr std::string_view kRequest = R"({"peer_id":"tablet-1","name":"Tablet","last_seen":5})";
constexpr const char* kOurs = R"({"peer_id":"mac-1","name":"Studio Mac","last_seen":1})";

struct Server : FakePeer {
  explicit Server(bool paired = false, std::shared_ptr<framework::networking::p2p::ESDeniedPeers> deniedBefore = nullptr) {
    if (deniedBefore) denied = std::move(deniedBefore);
    host->paired = paired;
    host->ourPeerInfo = kOurs;
    make(ESProtocol::tcp, Role::Coordinator);
    ready();
  }
  std::string serverState() {
    std::string text;
    peer->connectionQueue()->sync([&] { text = peer->coordinatorState().summaryText(); });
    return text;
  }
  // The prompt the host delegate got on the main queue.
  std::function<void(bool)> prompt() {
    main->drain();
    return host->takePairingCompletion();
  }
};

bool called(const p2p_fakes::RecordingESHost& host, const std::string& call) {
  for (const auto& made : host.calls()) {
    if (made == call) return true;
  }
  return false;
}

TEST(ServerPairing, APairedPeerIsApprovedWithoutAWaitingNotice) {
  connectivity_fakes::LogCapture log;
  Server server(true);
  server.feed(Type::pairingApprovalRequest, kRequest);
  EXPECT_EQ(server.sentTypes(), std::vector<std::string>{"pairingApproved "});
  EXPECT_EQ(server.serverState(), "Server state: completed");
  EXPECT_EQ(server.peer->state(), State::readyWith(State::Ready::peerApproved));
  EXPECT_EQ(linesWith(log, " peerId already approved, informing peer"), 1u);
  EXPECT_EQ(linesWith(log, " Checking pairing approval for peer `Tablet`, peerId: tablet-1"), 1u);
  EXPECT_FALSE(server.prompt());
}

TEST(ServerPairing, AnUnpairedPeerWaitsForTheUsersYesAndIsRecordedWithItsOwnJson) {
  Server server;
  server.feed(Type::pairingApprovalRequest, kRequest);
  EXPECT_EQ(server.sentTypes(), std::vector<std::string>{"pairingApprovalWaitingForUserInteraction Studio Mac"});
  auto answer = server.prompt();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(called(*server.host, "showPairingApproval Tablet 2"));
  EXPECT_TRUE(server.delegate->events().empty());
  answer(true);
  server.settle();
  EXPECT_TRUE(called(*server.host, "approvePeer " + std::string(kRequest)));
  EXPECT_EQ(server.sentTypes(), (std::vector<std::string>{"pairingApprovalWaitingForUserInteraction Studio Mac", "pairingApproved "}));
  EXPECT_EQ(server.peer->state(), State::readyWith(State::Ready::peerApproved));
}

TEST(ServerPairing, ANoDeniesClosesAndIsRememberedUntilTheNextLaunch) {
  for (bool sendFails : {false, true}) {
    SCOPED_TRACE(sendFails);
    Server server;
    server.feed(Type::pairingApprovalRequest, kRequest);
    if (sendFails) server.connection->setSendError(NetworkError::fromErrno(EPIPE));
    server.prompt()(false);
    server.settle();
    const auto sent = server.sentTypes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], "pairingApprovalDenied Studio Mac");
    EXPECT_EQ(server.connection->cancels(), 1);
    EXPECT_FALSE(called(*server.host, "approvePeer " + std::string(kRequest)));
    EXPECT_TRUE(server.denied->isDenied("tablet-1"));

    // The same peer again: refused without asking.
    Server again(false, server.denied);
    again.feed(Type::pairingApprovalRequest, kRequest);
    EXPECT_EQ(again.sentTypes(), std::vector<std::string>{"pairingApprovalDenied Studio Mac"});
    EXPECT_FALSE(again.prompt());
    EXPECT_EQ(again.connection->cancels(), 1);
  }
}

TEST(ServerPairing, NoAnswerWithinSixtySecondsIsANoAndALateYesChangesNothing) {
  Server server;
  server.feed(Type::pairingApprovalRequest, kRequest);
  auto answer = server.prompt();
  server.tick(std::chrono::milliseconds(59999));
  EXPECT_EQ(server.sentTypes().size(), 1u);
  server.tick(std::chrono::milliseconds(1));
  EXPECT_EQ(server.sentTypes().back(), "pairingApprovalDenied Studio Mac");
  EXPECT_EQ(server.connection->cancels(), 1);
  EXPECT_FALSE(server.denied->isDenied("tablet-1"));  // the user never said no
  answer(true);
  server.settle();
  EXPECT_FALSE(called(*server.host, "approvePeer " + std::string(kRequest)));
  EXPECT_EQ(server.sentTypes().size(), 2u);
}

TEST(ServerPairing, WithoutOurOwnRecordTheNameIsUnknown) {
  Server server;
  server.host->ourPeerInfo.reset();
  server.feed(Type::pairingApprovalRequest, kRequest);
  EXPECT_EQ(server.sentTypes(), std::vector<std::string>{"pairingApprovalWaitingForUserInteraction Unknown"});
}

TEST(ServerPairing, AnswersFromForeignThreadsAreSerialisedOntoTheConnectionQueue) {
  Server server;
  server.feed(Type::pairingApprovalRequest, kRequest);
  auto answer = server.prompt();
  std::thread first([&] { answer(true); });
  std::thread second([&] { answer(false); });
  first.join();
  second.join();
  server.settle();
  // Whichever came first settled it; the other was ignored.
  const auto sent = server.sentTypes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1] == "pairingApproved " || sent[1] == "pairingApprovalDenied Studio Mac");
}

TEST(ServerPairing, UnexpectedFirstMessagesEndThePairing) {
  struct Case {
    const char* name;
    std::function<Received()> received;
    std::string line;
  };
  auto framed = [](Type type, std::string_view body) {
    return [type, body] { return Received::bytes(bytes(body), true, framework::networking::p2p::contentContext(type).framerMetadata); };
  };
  const Case cases[] = {
      {"approved first", framed(Type::pairingApproved, ""), " Unexpected msg type `pairingApproved` when expecting `pairingApprovalRequest`"},
      {"raw bytes first", framed(Type::rawBytesPassthrough, "x"),
       " Unexpected msg type `rawBytesPassthrough` when expecting `pairingApprovalRequest`"},
      {"invalid", framed(Type::invalid, ""), " Unexpected msg type `invalid` when expecting `pairingApprovalRequest`"},
      {"no framer message", [] { return Received::bytes(bytes("x"), true); }, " Failed to extract coordinator msg type from metadata."},
      {"receive error", [] { return Received::failure(NetworkError::fromErrno(ECONNRESET)); },
       " Bailing pairing approval due to error: POSIXErrorCode(rawValue: 104): Connection reset by peer"},
      {"end of stream", [] { Received end; end.isComplete = true; return end; }, " Mutating to pairing failed."},
      {"not JSON", framed(Type::pairingApprovalRequest, "{"), " Failed obtain peer info struct from json data"},
      {"not UTF-8", framed(Type::pairingApprovalRequest, "\xff"), " Failed to convert peer info data to JSON string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connectivity_fakes::LogCapture log;
    Server server;
    ASSERT_TRUE(server.connection->answerReceive(c.received()));
    server.settle();
    EXPECT_EQ(linesWith(log, c.line), 1u);
    EXPECT_EQ(linesWith(log, ". Cancelling connection."), 1u);
    EXPECT_EQ(server.connection->cancels(), 1);
    EXPECT_TRUE(server.sentTypes().empty());
    EXPECT_TRUE(server.delegate->events().empty());
  }
}

struct Client : FakePeer {
  Client() {
    host->client = true;
    host->ourPeerInfo = std::string(kRequest);
    make(ESProtocol::tcp, Role::Coordinator);
    ready();
  }
};

TEST(ClientPairing, TheClientAsksWaitsAndIsApproved) {
  Client client;
  EXPECT_EQ(client.sentTypes(), std::vector<std::string>{"pairingApprovalRequest " + std::string(kRequest)});
  client.feed(Type::pairingApprovalWaitingForUserInteraction, "Studio Mac");
  EXPECT_TRUE(called(*client.host, "pendingPairingToRemoteHostP2P Studio Mac"));
  client.feed(Type::pairingApproved, "");
  EXPECT_EQ(client.peer->state(), State::readyWith(State::Ready::peerApproved));
}

TEST(ClientPairing, ADenialIsToldOnTheMainQueueAndAnEarlyPassThroughStopsReading) {
  {
    Client client;
    client.feed(Type::pairingApprovalDenied, "");
    client.main->drain();
    EXPECT_TRUE(called(*client.host, "remoteHostDeniedPairing  0"));
    EXPECT_FALSE(client.connection->receivePending());
  }
  {
    Client client;
    client.feed(Type::rawBytesPassthrough, "x");
    EXPECT_FALSE(client.connection->receivePending());
    EXPECT_EQ(client.connection->cancels(), 0);
  }
  {
    connectivity_fakes::LogCapture log;
    Client client;
    client.feed(Type::pairingApprovalRequest, kRequest);
    EXPECT_EQ(linesWith(log, " Unexpected peer info data on client - cancelling pairing"), 1u);
    EXPECT_EQ(client.connection->cancels(), 1);
  }
}

}  // namespace
}  // namespace p2p_tests
