// What the peer-connection tests share: a delegate that records what it is told and answers as
// set, a peer connection over a recording platform connection on a virtual clock with a manual
// main queue, and waits that end in bounded time.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connectivity_fakes.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "framework/Networking/P2P/es_peer_connection.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/network/recording_connection.h"
#include "recording_es_host.h"

namespace p2p_tests {

using framework::networking::p2p::ESConfig;
using framework::networking::p2p::ESInterface;
using framework::networking::p2p::ESPeerConnection;
using framework::networking::p2p::ESPeerConnectionError;
using framework::networking::p2p::ESProtocol;
using platform::network::ConnectionState;
using platform::network::InterfaceType;

class RecordingDelegate final : public framework::networking::p2p::ESResolvedConnectionDelegate {
 public:
  std::atomic<bool> answer{true};

  bool peerConnectionDidResolve(ESPeerConnection&) override {
    record("resolve");
    return answer.load();
  }
  void peerConnectionDidFail(const ESPeerConnectionError& error) override { record("fail " + error.text()); }
  std::vector<std::string> events() const {
    std::lock_guard guard(lock_);
    return events_;
  }

 private:
  void record(std::string event) {
    std::lock_guard guard(lock_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex lock_;
  std::vector<std::string> events_;
};

inline ESConfig makeConfig(ESProtocol protocol, ESConfig::SocketRole role) {
  return ESConfig(protocol, role, ESInterface::awdl0,
                  framework::networking::p2p::initWithHandshakeAppInfo({"TessaronDrennor", 1021, "2.1"}));
}

// Waits up to five seconds for `done`.
inline bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Whether some captured line contains `text`.
inline std::size_t linesWith(const connectivity_fakes::LogCapture& log, const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : log.lines()) n += line.message.find(text) != std::string::npos ? 1 : 0;
  return n;
}

inline platform::network::Path awdlPath(InterfaceType remoteType = InterfaceType::wifi, std::string remote = "awdl0") {
  platform::network::Path path;
  path.localInterface = platform::network::Interface{"awdl0", InterfaceType::wifi};
  path.remoteInterface = platform::network::Interface{std::move(remote), remoteType};
  path.localEndpoint = platform::network::HostPort{"fe80::1%awdl0", 5000};
  path.remoteEndpoint = platform::network::HostPort{"fe80::2%awdl0", 6000};
  return path;
}

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// One peer connection over a recording connection, its queue on a virtual clock.
struct FakePeer {
  std::shared_ptr<platform::dispatch::ManualMainQueue> main = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::ManualDispatchClock> clock = std::make_shared<platform::dispatch::ManualDispatchClock>();
  std::shared_ptr<p2p_fakes::RecordingESHost> host = std::make_shared<p2p_fakes::RecordingESHost>();
  std::shared_ptr<framework::networking::p2p::ESDeniedPeers> denied = std::make_shared<framework::networking::p2p::ESDeniedPeers>();
  // The prompts' line on this peer's clock; peers that share one line share its clock too.
  std::shared_ptr<framework::networking::p2p::ESPairingPrompts> prompts =
      std::make_shared<framework::networking::p2p::ESPairingPrompts>(clock);
  platform::dispatch::Duration answerLimit = std::chrono::seconds(60);
  std::shared_ptr<platform::network::RecordingConnection> connection = std::make_shared<platform::network::RecordingConnection>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<ESPeerConnection> peer;

  void make(ESProtocol protocol, ESConfig::SocketRole role) {
    ESPeerConnection::Environment environment;
    environment.host = host;
    environment.clock = clock;
    environment.mainQueue = main;
    environment.deniedPeers = denied;
    environment.pairingPrompts = prompts;
    environment.pairingAnswerLimit = answerLimit;
    environment.interfaceAllowed = [](std::string_view name) { return name == "awdl0"; };
    peer = ESPeerConnection::make(connection, makeConfig(protocol, role), delegate, std::nullopt, environment);
  }
  // Starts and brings the platform connection to ready on `path`.
  void ready(platform::network::Path path = awdlPath()) {
    connection->setPath(std::move(path));
    peer->start();
    connection->play(ConnectionState::Kind::ready);
    settle();
  }
  // Lets the connection queue run what is queued, and what that queues in turn.
  void settle() {
    for (int i = 0; i < 4; ++i) peer->connectionQueue()->sync([] {});
  }
  void tick(std::chrono::milliseconds step = std::chrono::milliseconds(1000)) {
    clock->advance(step);
    settle();
  }
  // Answers the pending receive with one framed coordinator message.
  void feed(framework::networking::p2p::ESCoordinatorMessageType type, std::string_view body) {
    ASSERT_TRUE(connection->answerReceive(platform::network::Received::bytes(bytes(body), true,
                                                                             framework::networking::p2p::contentContext(type).framerMetadata)));
    settle();
  }
  std::vector<std::string> sentTypes() const {
    std::vector<std::string> out;
    for (const auto& sent : connection->sent()) {
      out.push_back(std::string(framework::networking::p2p::textForm(framework::networking::p2p::messageType(sent.context.framerMetadata))) +
                    " " + std::string(sent.content.begin(), sent.content.end()));
    }
    return out;
  }
};

}  // namespace p2p_tests
