// The peer connection's send: each payload goes out once, as it was given and marked for its
// protocol; a failed write is reported by one Error line on the connection's queue, a success by
// nothing.
#include <gtest/gtest.h>

#include <cerrno>

#include "framework/Networking/Connectivity/tests/connectivity_fakes.h"
#include "framework/Networking/P2P/es_coordinator_protocol.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "framework/Networking/P2P/es_peer_connection.h"
#include "platform/network/recording_connection.h"

namespace {

namespace p2p = framework::networking::p2p;
using framework::foundation::QXLogLevel;
using platform::network::ConnectionState;
using platform::network::NetworkError;

// Filters by level as well as text, so the same words logged at another level do not count as a
// reported failure.
std::size_t sendErrors(const connectivity_fakes::LogCapture& log) {
  std::size_t n = 0;
  for (const auto& line : log.lines()) {
    if (line.level == QXLogLevel::Error && line.message.find("send err: ") != std::string::npos) ++n;
  }
  return n;
}

TEST(PeerConnectionSend, APayloadGoesOutOnceMarkedForItsProtocolAndOnlyAFailureIsLogged) {
  struct Case {
    const char* name;
    p2p::ESProtocol protocol;
    p2p::ESConfig::SocketRole role;
    std::optional<NetworkError> failure;
  };
  const Case cases[] = {
      {"coordinator", p2p::ESProtocol::tcp, p2p::ESConfig::SocketRole::Coordinator, std::nullopt},
      {"coordinator, broken pipe", p2p::ESProtocol::tcp, p2p::ESConfig::SocketRole::Coordinator, NetworkError::fromErrno(EPIPE)},
      {"session data", p2p::ESProtocol::udp, p2p::ESConfig::SocketRole::SessionData, std::nullopt},
      {"session data, refused", p2p::ESProtocol::udp, p2p::ESConfig::SocketRole::SessionData, NetworkError::fromErrno(ECONNREFUSED)},
  };
  // Both protocols must pass these bytes on unchanged; the checks below compare them with the
  // recorded content.
  const std::vector<std::uint8_t> payload{'c', 'h', 'u', 'n', 'k'};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture for each case, so the counts below start at zero.
    connectivity_fakes::LogCapture log;
    const p2p::ESConfig config(c.protocol, c.role, p2p::ESInterface::awdl0,
                               p2p::initWithHandshakeAppInfo({"TessaronDrennor", 1021, "2.1"}));
    auto connection = std::make_shared<platform::network::RecordingConnection>();
    auto queue = std::make_shared<platform::dispatch::SerialQueue>("send test");
    connection->start(queue);
    connection->play(ConnectionState::Kind::ready);
    // An empty failure makes the recorded send succeed. It is set before the send, which takes its
    // outcome from it.
    connection->setSendError(c.failure);
    p2p::ESPeerConnection::Environment environment;
    // Sending is exercised without a host, so this path must not need one.
    environment.host = nullptr;
    auto peer = p2p::ESPeerConnection::make(connection, config, {}, std::nullopt, environment);
    peer->send(payload);
    // The queue is serial, so this empty block returns after the blocks queued before it have run.
    // Without it the error line might not be logged yet when it is counted.
    queue->sync([] {});

    const auto sent = connection->sent();
    // Exactly one entry is expected in the failing cases too: the attempt is recorded and must not
    // be repeated.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content, payload);
    EXPECT_TRUE(sent[0].isComplete);
    // The coordinator's payload carries its message type in the framer metadata, while session
    // data goes out without any, so the receiver gets it unframed.
    if (c.protocol == p2p::ESProtocol::tcp) {
      EXPECT_EQ(sent[0].context.identifier, "rawBytesPassthrough");
      EXPECT_EQ(p2p::messageType(sent[0].context.framerMetadata), p2p::ESCoordinatorMessageType::rawBytesPassthrough);
    } else {
      EXPECT_EQ(sent[0].context.identifier, "SessionData");
      EXPECT_TRUE(sent[0].context.framerMetadata.empty());
    }
    // The expected count is 1 with a failure and 0 without, so a successful send that logs an
    // error fails as well.
    ASSERT_EQ(sendErrors(log), c.failure ? 1u : 0u);
    if (c.failure) {
      // Checks the whole text, the configuration's description and the error's own description
      // included, where the count above looked at one fragment.
      EXPECT_EQ(log.count("[" + config.description() + "] send err: " + c.failure->description()), 1u);
    }
  }
}

}  // namespace
