// What the discovery tests share: a delegate that checks TXT records as the application does, a
// discovery environment over recording listeners, browsers and connections, and browse results.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Networking/P2P/es_discovery_environment.h"
#include "p2p_harness.h"
#include "platform/network/recording_discovery.h"

namespace p2p_tests {

using framework::networking::p2p::ESDiscoveryEnvironment;
using framework::networking::p2p::ESHandshake;
using platform::network::BrowseChange;
using platform::network::BrowseChangeFlags;
using platform::network::BrowseResult;
using platform::network::Interface;
using platform::network::RecordingBrowser;
using platform::network::RecordingConnection;
using platform::network::RecordingServiceListener;
using platform::network::ServiceEndpoint;
using platform::network::TxtRecord;

// The same three values as HandshakeDelegate::handshakeAppInfo(). Change both together, or the
// delegate's record and its app info disagree.
inline TxtRecord ourRecord() { return framework::networking::p2p::initWithHandshakeAppInfo({"TessaronDrennor", 1021, "2.1"}); }

class HandshakeDelegate final : public framework::networking::connectivity::QXHostExternalSocketDelegate {
 public:
  std::expected<void, ESHandshake::HandshakeError> validatePeer(const TxtRecord& txtRecord) override {
    // Compares the peer's record with ours, so a browse result that carries ourRecord() is checked
    // against an equal record.
    return ESHandshake::validatePeers(ourRecord(), txtRecord);
  }
  framework::networking::p2p::ESHandshakeAppInfo handshakeAppInfo() override { return {"TessaronDrennor", 1021, "2.1"}; }
  TxtRecord ourTXTRecord() override { return ourRecord(); }
  std::optional<bool> peerIsVexaSecondary() override { return std::nullopt; }
  bool isVexaDisplayApp() override { return false; }
  bool p2pConnectivityEnabled() override { return true; }
  bool resolvedLinkIsWired() override { return false; }
};

// Every listener, browser and connection the classes make, recorded.
struct FakeDiscovery {
  std::shared_ptr<p2p_fakes::RecordingESHost> host = std::make_shared<p2p_fakes::RecordingESHost>();
  std::shared_ptr<platform::dispatch::ManualMainQueue> main = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<platform::dispatch::ManualDispatchClock> clock = std::make_shared<platform::dispatch::ManualDispatchClock>();
  // Read on each makeListener call, so a test sets it before it starts the server.
  bool listenerFails = false;
  // Built from clock, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::shared_ptr<framework::networking::p2p::ESPairingPrompts> prompts =
      std::make_shared<framework::networking::p2p::ESPairingPrompts>(clock);

  // What one connect call was given, with the connection it returned. The prohibited interfaces
  // are copied out of the parameters at that moment.
  struct Made {
    std::string interface;
    std::vector<std::string> prohibited;
    std::shared_ptr<RecordingConnection> connection;
  };

  FakeDiscovery() { host->delegate = std::make_shared<HandshakeDelegate>(); }

  // The makers capture this, so the FakeDiscovery must outlive whatever keeps the environment.
  // Host, clock, main queue and prompts are shared by all environments made here, while the denied
  // peers are new on each call.
  ESDiscoveryEnvironment environment() {
    ESDiscoveryEnvironment environment;
    environment.makeListener = [this](const std::vector<std::string>& interfaces, ESDiscoveryEnvironment::Parameters)
        -> ESDiscoveryEnvironment::Made<platform::network::ServiceListener> {
      std::lock_guard guard(lock);
      // Stored before the failure check, so a refused attempt still shows what it asked for. Each
      // call overwrites the last one, whereas browseTypes grows.
      listenInterfaces = interfaces;
      if (listenerFails) return std::unexpected(platform::network::NetworkError::fromErrno(ENODEV));
      listeners.push_back(std::make_shared<RecordingServiceListener>());
      return listeners.back();
    };
    environment.makeBrowser = [this](const std::string& type, ESDiscoveryEnvironment::Parameters)
        -> ESDiscoveryEnvironment::Made<platform::network::Browser> {
      std::lock_guard guard(lock);
      browseTypes.push_back(type);
      browsers.push_back(std::make_shared<RecordingBrowser>());
      return browsers.back();
    };
    environment.connect = [this](const BrowseResult&, const std::string& interface, ESDiscoveryEnvironment::Parameters parameters)
        -> ESDiscoveryEnvironment::Made<platform::network::Connection> {
      std::lock_guard guard(lock);
      made.push_back({interface, parameters->prohibitedInterfaces, std::make_shared<RecordingConnection>()});
      // The path is set before the connection is handed out, so the caller never sees it without
      // one.
      made.back().connection->setPath(awdlPath());
      return made.back().connection;
    };
    environment.peer.host = host;
    environment.peer.clock = clock;
    environment.peer.mainQueue = main;
    environment.peer.deniedPeers = std::make_shared<framework::networking::p2p::ESDeniedPeers>();
    // A line of the test's own, on its clock: what one test asked leaves the next unaffected.
    environment.peer.pairingPrompts = prompts;
    // Fixes the rule by name, so the result does not depend on the interfaces of the machine
    // running the tests.
    environment.peer.interfaceAllowed = [](std::string_view name) { return name == "awdl0"; };
    return environment;
  }

  // Gives null while the i-th listener has not been made, so a test can ask early or check that
  // none was made. browser() does the same.
  std::shared_ptr<RecordingServiceListener> listener(std::size_t i = 0) {
    std::lock_guard guard(lock);
    return i < listeners.size() ? listeners[i] : nullptr;
  }
  std::shared_ptr<RecordingBrowser> browser(std::size_t i = 0) {
    std::lock_guard guard(lock);
    return i < browsers.size() ? browsers[i] : nullptr;
  }
  // Returns a copy of the list, so the caller can walk it without the lock. The connections in it
  // are still the shared ones.
  std::vector<Made> connections() {
    std::lock_guard guard(lock);
    return made;
  }

  // Guards the five lists below, which the makers fill while the test may be reading. Use the
  // accessors above where work can still be running.
  std::mutex lock;
  std::vector<std::string> listenInterfaces;
  std::vector<std::string> browseTypes;
  std::vector<std::shared_ptr<RecordingServiceListener>> listeners;
  std::vector<std::shared_ptr<RecordingBrowser>> browsers;
  std::vector<Made> made;
};

inline Interface named(std::string name) { return {std::move(name), platform::network::InterfaceType::wifi}; }

// By default the record equals ours. Pass nullopt for a service found without a TXT record, or
// another record for a peer that should not match.
inline BrowseResult serviceResult(std::vector<std::string> interfaces, std::optional<TxtRecord> txt = ourRecord()) {
  BrowseResult result;
  result.endpoint = ServiceEndpoint{"TessaServer", "_TessaronP2P._tcp.", "local.", std::nullopt};
  result.txtRecord = std::move(txt);
  for (auto& name : interfaces) result.interfaces.push_back(named(std::move(name)));
  return result;
}

inline BrowseChange added(BrowseResult result) { return {BrowseChange::Kind::added, std::move(result), {}, {}}; }
// The arguments go old, then new, but the change stores the new result first and the old one after
// it.
inline BrowseChange changed(BrowseResult old, BrowseResult now, unsigned flags) {
  return {BrowseChange::Kind::changed, std::move(now), std::move(old), {flags}};
}

// Runs what is queued on `queue`, and what that queues in turn.
inline void drain(platform::dispatch::SerialQueue& queue) {
  // On a serial queue each sync returns after the work queued before it. If A queues B, the first
  // round waits for A and the second for B, so four rounds cover a chain of four steps. A longer
  // chain needs more rounds.
  for (int i = 0; i < 4; ++i) queue.sync([] {});
}

}  // namespace p2p_tests
