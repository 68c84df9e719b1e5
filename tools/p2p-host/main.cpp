// p2p-host: the framework's host as the application runs it, on the console. The process's one
// host (ConnectivityHost), its peer-to-peer discovery manager and router over the real engine,
// and a console delegate: pairing prompts are answered with "y" or "n" on standard input. Other
// lines are commands:
//   off | on       the connectivity toggle (manual switch, then the host's connectivity switch)
//   p2p off | on   the peer-to-peer setting ("connectivity.p2p_connectivity_enabled")
//   status         the switches, the transport and the discovery manager's state
//   quit           ends it, as SIGINT and SIGTERM do
// Events (pairing, connection, runtime availability) are printed on standard output; the
// framework's log goes to standard error.
#include <fmt/core.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "console_delegate.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "framework/Networking/Connectivity/API/qx_host_connectivity_switch.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "framework/Networking/Connectivity/qx_peer_to_peer_manager.h"
#include "framework/Networking/P2P/Discovery/es_manager.h"
#include "platform/dispatch/run_loop_main_queue.h"
#include "printing_host.h"

namespace {

namespace connectivity = framework::networking::connectivity;
namespace p2p = framework::networking::p2p;

constexpr const char* kP2PKey = "connectivity.p2p_connectivity_enabled";

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

bool setP2PKey(sorvik_runtime_handle* state, bool enabled) {
  const SorvikResult result = sorvik_runtime_set_bool(state, kP2PKey, enabled);
  if (result.code != 0) say(fmt::format("cannot write {}: {}", kP2PKey, result.msg ? result.msg : "(no message)"));
  sorvik_string_free(result.msg);
  return result.code == 0;
}

struct Console {
  std::shared_ptr<connectivity::QXHost> host;
  sorvik_runtime_handle* state = nullptr;
  std::shared_ptr<p2p_host::ConsoleDelegate> delegate;
  std::shared_ptr<p2p::ESManager> manager;
  std::shared_ptr<platform::dispatch::RunLoopMainQueue> queue;

  connectivity::ConnectivitySwitchEnvironment switchEnvironment() const {
    connectivity::ConnectivitySwitchEnvironment environment;
    environment.startDiscoveryDelayed = [manager = manager] { manager->startDiscoveryDelayed(); };
    environment.shutdownDiscovery = [manager = manager] { manager->shutdown(); };
    return environment;
  }

  // On the main queue, as the application's menus and preferences run.
  void run(const std::string& line) {
    if (line == "y" || line == "n") {
      if (!delegate->answer(line == "y")) say("no pairing request is waiting");
    } else if (line == "off" || line == "on") {
      const bool on = line == "on";
      manager->setManuallyDisabled(!on);
      connectivity::enableConnectivity(on, switchEnvironment());
      say(fmt::format("connectivity: {}", line));
    } else if (line == "p2p off" || line == "p2p on") {
      const bool on = line == "p2p on";
      if (!setP2PKey(state, on)) return;
      manager->p2pConnectivityEnabledDidChange(on);
      say(fmt::format("p2p connectivity: {}", on ? "on" : "off"));
    } else if (line == "status") {
      say(fmt::format("status: connectivity {}, p2p {}, transport {}", manager->manuallyDisabled() ? "off" : "on",
                      delegate->p2pConnectivityEnabled() ? "on" : "off",
                      connectivity::QXHost::transportTypeDescription(host->transportType())));
      say(manager->discoveryStatus());
    } else if (line == "quit") {
      queue->stop();
    } else if (!line.empty()) {
      say("commands: y | n | off | on | p2p off | p2p on | status | quit");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s   (then type commands; \"help\" lists them)\n", argv[0]);
    return 2;
  }
  Console console;
  console.queue = platform::dispatch::install_console_main_queue();

  console.host = connectivity::ConnectivityHost::sharedInstance();
  if (!console.host) {
    std::fprintf(stderr, "p2p-host: the host could not be made (see the log)\n");
    return 1;
  }
  console.state = console.host->globalState();
  if (console.state == nullptr) {
    std::fprintf(stderr, "p2p-host: the global state could not be opened (see the log)\n");
    return 1;
  }
  setP2PKey(console.state, true);
  console.delegate = std::make_shared<p2p_host::ConsoleDelegate>(console.state, &say);
  console.host->setDelegate(console.delegate);
  p2p::ESManager::Environment environment;
  environment.host = std::make_shared<p2p_host::PrintingHost>(connectivity::sharedESHost(), &say);
  console.manager = p2p::ESManager::make(environment);
  connectivity::installPeerToPeerManager(console.manager);
  console.host->start();
  say("p2p-host: started");

  // Detached: a blocking read cannot be interrupted; the process ends around it.
  std::thread([&console, queue = console.queue] {
    std::string line;
    while (std::getline(std::cin, line)) {
      queue->post([&console, line] { console.run(line); });
    }
  }).detach();

  console.queue->run();
  say("p2p-host: stopping");
  connectivity::installPeerToPeerManager(nullptr);
  console.manager->shutdown();
  console.host->disconnect();
  sorvik_runtime_free(console.state);
  console.manager.reset();
  console.host.reset();
  connectivity::ConnectivityHost::releaseSharedInstance();
  return 0;
}
