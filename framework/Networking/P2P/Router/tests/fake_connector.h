// A connector the test plays: it records what the controller asks of it, and the test resolves it,
// fails it or delivers inbound results through the completions it was given. Any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Networking/P2P/Router/es_runtime_controller.h"
#include "framework/Networking/P2P/es_config.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "platform/network/recording_connection.h"

namespace router_fakes {

using framework::networking::p2p::ESConfig;
using framework::networking::p2p::ESPeerConnection;
using framework::networking::p2p::ESPeerConnectionError;

// Nothing here acts on its own: stopping and cancelling are counted but do not close the
// connector, so a test can still resolve it or deliver to it afterwards.
class FakeConnector final : public framework::networking::p2p::ESConnectorProtocol {
 public:
  FakeConnector(const ESConfig& config, framework::networking::p2p::ESResolvedHandler resolved)
      : config(config), resolved_(std::move(resolved)) {}

  const ESConfig config;
  // Set by resolve() and not taken back by a failure, a stop or a cancel. It answers both
  // questions about connections below.
  std::atomic<bool> resolvedConnection{false};
  std::atomic<int> stops{0}, cancels{0}, begins{0};

  // Accepts a connection to `host` and reports it.
  void resolve(const std::string& host = "fe80::2%awdl0") {
    auto connection = std::make_shared<platform::network::RecordingConnection>();
    // The path is where a peer's address is read from, so this host is what a session data socket
    // is later limited to.
    platform::network::Path path;
    path.remoteEndpoint = platform::network::HostPort{host, 6000};
    connection->setPath(path);
    auto peer = ESPeerConnection::make(connection, config, {});
    // Set before the handler runs, because the handler may ask at once whether this connector is
    // resolved.
    resolvedConnection = true;
    resolved_(peer);
  }
  void fail(ESPeerConnectionError error) { resolved_(std::unexpected(error)); }
  // The completion is copied under the lock and called outside it: it may set another completion
  // or send, and both take the same lock, which is not recursive. Without a completion the result
  // is dropped.
  void deliver(std::expected<std::vector<std::uint8_t>, ESPeerConnectionError> result) {
    RecvCompletion completion;
    {
      std::lock_guard guard(lock_);
      completion = recv_;
    }
    if (completion) completion(std::move(result));
  }
  std::vector<std::string> sent() {
    std::lock_guard guard(lock_);
    return sent_;
  }

  RecvCompletion recvCompletion() const override {
    std::lock_guard guard(lock_);
    return recv_;
  }
  void setRecvCompletion(RecvCompletion completion) override {
    std::lock_guard guard(lock_);
    recv_ = std::move(completion);
  }
  // Keeps a copy of the bytes and also the address they came from. The address is for comparing,
  // to tell whether a chunk was passed on without being copied; the memory behind it may be freed
  // by then.
  void send(std::span<const std::uint8_t> bytes) override {
    std::lock_guard guard(lock_);
    sent_.emplace_back(bytes.begin(), bytes.end());
    sentAddresses_.push_back(bytes.data());
  }
  std::vector<const std::uint8_t*> sentAddresses() {
    std::lock_guard guard(lock_);
    return sentAddresses_;
  }
  bool hasResolvedConnection() override { return resolvedConnection; }
  void stop() override { ++stops; }
  void cancelConnections() override { ++cancels; }
  void beginReceiving() override { ++begins; }
  bool hasResolvedOrResolvingConnection() override { return resolvedConnection; }

 private:
  framework::networking::p2p::ESResolvedHandler resolved_;
  mutable std::mutex lock_;
  RecvCompletion recv_;
  std::vector<std::string> sent_;
  std::vector<const std::uint8_t*> sentAddresses_;
};

// Every connector a controller made, in order (coordinator first, then each session-data one).
struct Connectors {
  std::mutex lock;
  std::vector<std::shared_ptr<FakeConnector>> made;

  // The factory keeps a pointer to this object, so it must outlive the controllers made with the
  // environment.
  framework::networking::p2p::ESRuntimeEnvironment environment() {
    framework::networking::p2p::ESRuntimeEnvironment environment;
    environment.host = nullptr;
    environment.makeConnector = [this](const ESConfig& config, framework::networking::p2p::ESResolvedHandler resolved) {
      auto connector = std::make_shared<FakeConnector>(config, std::move(resolved));
      std::lock_guard guard(lock);
      // The list shares ownership, so a test can still read the counters of a connector its
      // controller has released.
      made.push_back(connector);
      return connector;
    };
    return environment;
  }
  std::shared_ptr<FakeConnector> at(std::size_t index) {
    std::lock_guard guard(lock);
    // Null past the end, so a test can ask for a connector that may not have been made.
    return index < made.size() ? made[index] : nullptr;
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return made.size();
  }
};

// A controller on `interface` whose two sockets are resolved, made by `connectors`.
inline std::shared_ptr<framework::networking::p2p::ESRuntimeController> resolvedRuntime(
    Connectors& connectors, framework::networking::p2p::ESInterface interface = framework::networking::p2p::ESInterface::awdl0) {
  // Several runtimes can share one list, so the new pair is found from the count before: with 2
  // connectors present, the new ones are 2 and 3.
  const auto first = connectors.count();
  auto controller = framework::networking::p2p::ESRuntimeController::make(
      framework::networking::p2p::initWithHandshakeAppInfo({"TessaronDrennor", 1021, "2.1"}), interface, nullptr,
      connectors.environment());
  connectors.at(first)->resolve();
  // This one exists because the line before resolved the coordinator. Both resolutions go
  // unreported, since the controller was made without a state handler.
  connectors.at(first + 1)->resolve();
  return controller;
}

}  // namespace router_fakes
