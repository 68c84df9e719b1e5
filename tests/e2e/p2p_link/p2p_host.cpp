// p2p-link-host: a server on a peer-to-peer link for the end-to-end test: the process's host over the
// real engine, one runtime controller on awdl0 (the coordinator listener, then the session-data
// listener after approval) and the router that binds it to the session's channels. It prints each
// step; pairing requests are approved unless --deny is given. SIGTERM or SIGINT ends it.
#include <fmt/core.h>

#include <cstdio>
#include <thread>

#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "framework/Networking/Connectivity/API/qx_host_external_socket_delegate.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "framework/Networking/Connectivity/qx_peer_to_peer_manager.h"
#include "framework/Networking/P2P/Router/es_router.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "platform/dispatch/run_loop_main_queue.h"

namespace {

using namespace framework::networking;
using framework::networking::p2p::ESHandshake;
using framework::networking::p2p::ESHandshakeAppInfo;

// Runs a host and one runtime controller side by side until the main queue's run() returns,
// printing each step as a line on stdout. The router is where the two meet: Manager hands it the
// session's channels, and main adds the controller to it once that reports itself resolved.
// Delegate answers the host's questions and supplies the TXT record that the controller is made
// with. After run() returns, main takes the parts down in a fixed order.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Stdout to a pipe is buffered in blocks, so without the flush a reader waiting for a step could
  // see it only at exit.
  std::fflush(stdout);
}

// The handshake info and the TXT record are both made from this one value, so they cannot
// disagree.
const ESHandshakeAppInfo kAppInfo{"TessaronDrennor", 1021, "2.1"};

class Delegate final : public connectivity::QXHostDelegate, public connectivity::QXHostExternalSocketDelegate {
 public:
  explicit Delegate(bool approve) : approve_(approve) {}
  void showPairingApproval(const std::string& peerName, std::uint64_t, std::any, PairingCompletion completion) override {
    say(fmt::format("pairing request from \"{}\": {}", peerName, approve_ ? "approved" : "denied"));
    // Answered within the call itself: the decision was fixed on the command line, and nobody is
    // asked.
    completion(approve_);
  }
  void hostDidConnect(connectivity::QXHost& host) override {
    say("connected: " + connectivity::QXHost::transportTypeDescription(host.transportType()));
  }
  void hostDidDisconnect(connectivity::QXHost&) override { say("disconnected"); }
  void hostDidRecvInputEvent(connectivity::QXHost&, const std::uint8_t* record) override {
    // The record comes without a length, so reading its fifth byte relies on the caller passing at
    // least five.
    say(fmt::format("input record type {}", record[4]));
  }

  std::expected<void, ESHandshake::HandshakeError> validatePeer(const platform::network::TxtRecord& txt) override {
    return ESHandshake::validatePeers(ourTXTRecord(), txt);
  }
  ESHandshakeAppInfo handshakeAppInfo() override { return kAppInfo; }
  platform::network::TxtRecord ourTXTRecord() override { return p2p::initWithHandshakeAppInfo(kAppInfo); }
  std::optional<bool> peerIsVexaSecondary() override { return false; }
  bool isVexaDisplayApp() override { return false; }
  bool p2pConnectivityEnabled() override { return true; }
  bool resolvedLinkIsWired() override { return false; }

 private:
  bool approve_;
};

// The host's session hand-over to the router.
class Manager final : public connectivity::QXPeerToPeerManager {
 public:
  // Holds its own share of the router, beside the one in main.
  explicit Manager(std::shared_ptr<p2p::ESRouter> router) : router_(std::move(router)) {}
  void setupSorvikSessionStaticChannelsWithChannels(const sorvik_session_channels_t* channels) override {
    router_->setupStaticSessionChannels(channels);
    say("session channels handed to the router");
  }

 private:
  std::shared_ptr<p2p::ESRouter> router_;
};

}  // namespace

int main(int argc, char** argv) {
  bool approve = true;
  for (int i = 1; i < argc; ++i) {
    // Anything but --deny ends the program with status 2 before a host is made.
    if (std::string_view(argv[i]) == "--deny") {
      approve = false;
    } else {
      std::fprintf(stderr, "usage: p2p-link-host [--deny]\n");
      return 2;
    }
  }
  auto queue = platform::dispatch::install_console_main_queue();

  auto host = connectivity::ConnectivityHost::sharedInstance();
  if (!host) {
    std::fprintf(stderr, "p2p-host: the host could not be made (see the log)\n");
    return 1;
  }
  auto delegate = std::make_shared<Delegate>(approve);
  host->setDelegate(delegate);
  auto router = p2p::ESRouter::make();
  // Installed before the host starts, so that a session finds somewhere to hand its channels.
  connectivity::installPeerToPeerManager(std::make_shared<Manager>(router));
  host->start();

  // The controller's reports come on its sockets' queues; the router is told from a thread of its own.
  std::shared_ptr<p2p::ESRuntimeController> controller;
  std::once_flag added;
  std::thread adder;
  controller = p2p::ESRuntimeController::make(
      delegate->ourTXTRecord(), p2p::ESInterface::awdl0, [&](p2p::ESRuntimeController& changed) {
        const auto state = changed.state();
        say("runtime: " + state.text());
        // Other states are only printed; the router is given a controller that has resolved.
        if (state.kind != p2p::ESRuntimeControllerState::Case::resolved) return;
        // A second resolved report adds nothing: assigning to `adder` while it still holds a
        // joinable thread would end the process.
        std::call_once(added, [&] { adder = std::thread([&] { router->add(controller); }); });
      });
  say("p2p-host: started");
  queue->run();
  say("p2p-host: stopping");
  // The thread uses `router` and `controller` by reference, so it must finish before they are
  // stopped and reset. It was never started if the controller did not resolve.
  if (adder.joinable()) adder.join();
  controller->stop();
  router->stopAllProcessors();
  // The manager shares ownership of the router, so it is uninstalled before main drops its own
  // reference below.
  connectivity::installPeerToPeerManager(nullptr);
  host->disconnect();
  router.reset();
  controller.reset();
  connectivity::ConnectivityHost::releaseSharedInstance();
  return 0;
}
