// A listener limited to the coordinator's peer: flows from that host become peer connections,
// every other host's are cancelled with one Warn line per address.
#include <gtest/gtest.h>

#include "discovery_harness.h"
#include "framework/Networking/P2P/es_server.h"

namespace p2p_tests {
namespace {

using framework::networking::p2p::ESServer;

TEST(ESServerPeerTest, OnlyTheCoordinatorsPeerMayOpenAFlow) {
  FakeDiscovery fake;
  connectivity_fakes::LogCapture log;
  auto config = makeConfig(ESProtocol::udp, ESConfig::SocketRole::SessionData);
  config.onlyFromHost = "fe80::2%awdl0";  // the remote end of awdlPath()
  auto server = ESServer::make(config, [](auto) {}, fake.environment());
  server->start();
  drain(*server->processingQueue());

  const auto from = [&](std::optional<std::string> host) {
    auto connection = std::make_shared<RecordingConnection>();
    auto path = awdlPath();
    if (host) {
      path.remoteEndpoint->host = *host;
    } else {
      path.remoteEndpoint.reset();
    }
    connection->setPath(path);
    EXPECT_TRUE(fake.listener()->deliver(connection));
    drain(*server->processingQueue());
    return connection;
  };
  const auto stranger = from("fe80::9%awdl0");
  const auto again = from("fe80::9%awdl0");
  const auto unknown = from(std::nullopt);
  const auto peer = from("fe80::2%awdl0");
  EXPECT_EQ(stranger->cancels(), 1);
  EXPECT_EQ(again->cancels(), 1);
  EXPECT_EQ(unknown->cancels(), 1);
  EXPECT_EQ(peer->cancels(), 0);
  EXPECT_EQ(server->pendingConnections().size(), 1u);
  std::size_t warned = 0;
  for (const auto& line : log.lines()) {
    if (line.level == framework::foundation::QXLogLevel::Warn && line.message.find("Refusing connection from `fe80::9%awdl0`") != std::string::npos) {
      ++warned;
    }
  }
  EXPECT_EQ(warned, 1u);
}

}  // namespace
}  // namespace p2p_tests
