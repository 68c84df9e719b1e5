// Fakes the discovery manager drives, all writing one shared trace in call order: runtimes the
// test reports states of, a router, a USB monitor, the host and its external-socket delegate.
// The fixture puts the main queue and the processing queues on one virtual clock. Any thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/Networking/Connectivity/API/es_host.h"
#include "framework/Networking/Connectivity/tests/connectivity_fakes.h"
#include "framework/Networking/P2P/Discovery/es_manager.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "platform/dispatch/manual_main_queue.h"

namespace discovery_fakes {

namespace p2p = framework::networking::p2p;
namespace connectivity = framework::networking::connectivity;

// One list shared by the fakes, under its own lock because entries may come from the processing
// queue as well as the test thread.
class Trace {
 public:
  void add(std::string entry) {
    std::lock_guard guard(lock_);
    entries_.push_back(std::move(entry));
  }
  // Empties the list as it returns it, so each check sees what happened since the previous take().
  std::vector<std::string> take() {
    std::lock_guard guard(lock_);
    return std::exchange(entries_, {});
  }
  std::size_t count(const std::string& entry) const {
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(std::count(entries_.begin(), entries_.end(), entry));
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> entries_;
};

// A runtime that does no networking: states change when a test calls report(), and calls into it
// leave a trace entry. It refers to the fixture's trace, which must outlive it.
class FakeRuntime final : public p2p::ESDiscoveryRuntime {
 public:
  FakeRuntime(Trace& trace, p2p::ESInterface interface, p2p::ESDiscoveryStateHandler handler)
      : trace_(trace), interface_(interface), handler_(std::move(handler)) {}

  std::string name() const { return interface_ == p2p::ESInterface::usb ? "usb" : "wifi"; }
  // Sets the state and reports it, as a controller does on its own thread.
  void report(p2p::ESRuntimeControllerState state) {
    // Copied under the lock and called after its release, because handling a report can lead to
    // state() or clearStateUpdateHandler(), which take the same lock.
    p2p::ESDiscoveryStateHandler handler;
    {
      std::lock_guard guard(lock_);
      state_ = std::move(state);
      handler = handler_;
    }
    if (handler) handler(self.lock());
  }
  std::optional<bool> finalizing;  // the coordinator's answer; none: no coordinator socket
  // Set by the fixture right after creation; report() needs it to hand the handler a shared
  // pointer to this object.
  std::weak_ptr<FakeRuntime> self;

  p2p::ESInterface requiredInterface() const override { return interface_; }
  sorvik_session_connection_type_t interface() const override {
    return interface_ == p2p::ESInterface::usb ? SorvikSessionConnectionTypeP2PUSB : SorvikSessionConnectionTypeP2PWiFi;
  }
  p2p::ESRuntimeControllerState state() const override {
    std::lock_guard guard(lock_);
    return state_;
  }
  std::string description() const override { return "[" + name() + "]"; }
  // After this, report() still changes the state but tells nobody.
  void clearStateUpdateHandler() override {
    trace_.add(name() + " handler cleared");
    std::lock_guard guard(lock_);
    handler_ = nullptr;
  }
  // Leaves the state as it was and reports nothing; a test that wants `stopped` must report it.
  void stop() override { trace_.add(name() + " stop"); }
  std::optional<bool> coordinatorFinalizing() override { return finalizing; }
  std::shared_ptr<p2p::ESRuntimeController> controller() const override { return nullptr; }

 private:
  Trace& trace_;
  const p2p::ESInterface interface_;
  mutable std::mutex lock_;
  p2p::ESRuntimeControllerState state_;
  p2p::ESDiscoveryStateHandler handler_;
};

// The number in each entry tells routers apart: after one shutdown() the replacement writes as
// router2, so a test can see which one was called.
class FakeRouter final : public p2p::ESDiscoveryRouter {
 public:
  FakeRouter(Trace& trace, int number) : trace_(trace), number_(std::to_string(number)) {}
  void add(const std::shared_ptr<p2p::ESDiscoveryRuntime>& runtime) override {
    trace_.add("router" + number_ + " add " + runtime->description());
  }
  void setupStaticSessionChannels(const sorvik_session_channels_t*) override { trace_.add("router" + number_ + " setup"); }
  void stopAllProcessors() override { trace_.add("router" + number_ + " stopAll"); }
  void stopProcessor(p2p::ESRouterInterface interface) override {
    trace_.add("router" + number_ + " stopProcessor " + std::string(p2p::textForm(interface)));
  }

 private:
  Trace& trace_;
  const std::string number_;
};

// The supports flag is shared by all monitors of a fixture, so changing it also affects one made
// later by shutdown(). peerSupportsUSB belongs to a single monitor.
class FakeUSBMonitor final : public p2p::ESDiscoveryUSBMonitor {
 public:
  FakeUSBMonitor(Trace& trace, int number, std::shared_ptr<std::atomic<bool>> supports)
      : trace_(trace), number_(std::to_string(number)), supports_(std::move(supports)) {}
  void startMonitoring() override { trace_.add("monitor" + number_ + " start"); }
  void stopMonitoring() override { trace_.add("monitor" + number_ + " stop"); }
  void checkPeerInfo(const sorvik_utils::json::Value&) override {
    trace_.add("monitor" + number_ + " checkPeerInfo");
    // The peer's answer takes effect here and not when the test sets it: with peerSupportsUSB
    // false, enabledForCurrentSession() stays true until checkPeerInfo is called.
    enabled_ = peerSupportsUSB.load();
  }
  bool supportsP2PUSB() override { return supports_->load(); }
  bool enabledForCurrentSession() override { return enabled_.load(); }
  std::atomic<bool> peerSupportsUSB{true};

 private:
  Trace& trace_;
  const std::string number_;
  std::shared_ptr<std::atomic<bool>> supports_;
  std::atomic<bool> enabled_{true};
};

// Starts with peer-to-peer enabled and accepts any peer. The flags are atomic so a test can change
// them while the processing queue reads them.
class FakeSocketDelegate final : public connectivity::QXHostExternalSocketDelegate {
 public:
  std::atomic<bool> p2pEnabled{true};
  std::atomic<bool> wired{false};
  std::expected<void, p2p::ESHandshake::HandshakeError> validatePeer(const platform::network::TxtRecord&) override {
    return {};
  }
  p2p::ESHandshakeAppInfo handshakeAppInfo() override { return {"TessaronDrennor", 1021, "2.1"}; }
  // Built from the same app info the delegate reports, so the two cannot disagree.
  platform::network::TxtRecord ourTXTRecord() override { return p2p::initWithHandshakeAppInfo(handshakeAppInfo()); }
  std::optional<bool> peerIsVexaSecondary() override { return std::nullopt; }
  bool isVexaDisplayApp() override { return false; }
  bool p2pConnectivityEnabled() override { return p2pEnabled.load(); }
  bool resolvedLinkIsWired() override { return wired.load(); }
};

// Transport, sleep and client role are set by the test; pairing calls are ignored and no peer
// counts as paired.
class FakeHost final : public connectivity::ESHost {
 public:
  std::atomic<std::int64_t> transport{0};
  std::atomic<bool> sleeping{false};
  std::atomic<bool> client{false};
  std::shared_ptr<connectivity::QXHostExternalSocketDelegate> socketDelegate;  // set before use

  bool isConnectivityClient() const override { return client.load(); }
  std::int64_t transportType() const override { return transport.load(); }
  bool systemIsSleeping() const override { return sleeping.load(); }
  std::optional<std::string> getOurPeerInfo() override { return std::nullopt; }
  void approvePeer(const std::string&) override {}
  bool peerIdIsPaired(const std::string&) override { return false; }
  std::shared_ptr<connectivity::QXHostExternalSocketDelegate> externalSocketDelegate() override { return socketDelegate; }
  void showPairingApproval(const connectivity::QXRemoteHost&, std::uint64_t, std::function<void(bool)>) override {}
  void pairingRequesterLeft(const connectivity::QXRemoteHost&) override {}
  void pendingPairingToRemoteHostP2P(const std::string&) override {}
  void remoteHostDeniedPairing(const connectivity::QXRemoteHost&, std::int64_t) override {}
  void sorvikCoreManagerSetExternalSocketRuntimeAvailable(bool, sorvik_session_connection_type_t) override {}
};

// A manager over the fakes, the main queue and the processing queues on one virtual clock.
class DiscoveryFixture : public ::testing::Test {
 protected:
  DiscoveryFixture() {
    // Installed before the manager exists, so main-queue work from its creation already lands on
    // the virtual clock.
    platform::dispatch::install_main_queue(mainQueue);
    host->socketDelegate = delegate;
    p2p::ESManager::Environment environment;
    environment.host = host;
    environment.vexaSecondary = [this] { return vexaSecondary.load(); };
    environment.util = util;
    environment.makeRuntime = [this](platform::network::TxtRecord, p2p::ESInterface interface,
                                     p2p::ESDiscoveryStateHandler handler) -> std::shared_ptr<p2p::ESDiscoveryRuntime> {
      auto runtime = std::make_shared<FakeRuntime>(trace, interface, std::move(handler));
      // Must be set before the runtime can report, or the handler would receive null.
      runtime->self = runtime;
      trace.add("make " + runtime->name());
      // This lock guards both runtimes and monitors, since a factory may run on another thread
      // than the test's lookups.
      std::lock_guard guard(runtimesLock);
      runtimes.push_back(runtime);
      return runtime;
    };
    // Counted up before use, so the first router is 1. It is made when router() is first called,
    // not with the fixture.
    environment.makeRouter = [this] { return std::make_shared<FakeRouter>(trace, ++routersMade); };
    environment.makeUSBMonitor = [this](std::weak_ptr<p2p::ESManager>) {
      auto monitor = std::make_shared<FakeUSBMonitor>(trace, ++monitorsMade, supportsUSB);
      std::lock_guard guard(runtimesLock);
      monitors.push_back(monitor);
      return monitor;
    };
    environment.hasActiveUSBInterface = [this] { return activeUSB.load(); };
    // Shares the main queue's clock, so advance() moves discovery timers too and no test waits in
    // real time.
    environment.clock = mainQueue->clock();
    // Creates the discovery manager at once, so the environment must be complete by here.
    manager = p2p::ESManager::make(environment);
  }
  ~DiscoveryFixture() override {
    // The manager goes first, then work it left on the main queue runs while the fixture's members
    // still exist, as the factories capture `this`. The queue is uninstalled last.
    manager.reset();
    mainQueue->drain();
    platform::dispatch::install_main_queue(nullptr);
  }

  // Lets the processing queue and the main queue run everything that is due, until both rest.
  void settle() {
    // Work on one queue may post to the other, so a single pass is not enough. The empty sync
    // block returns after work queued ahead of it, and discovery() is fetched each round because
    // shutdown() may have replaced it.
    for (int round = 0; round < 4; ++round) {
      manager->discovery()->processingQueue()->sync([] {});
      mainQueue->drain();
    }
  }
  // Timers that come due may queue further work, so settling follows the clock step.
  void advance(std::chrono::milliseconds step) {
    mainQueue->advance(step);
    settle();
  }
  std::shared_ptr<FakeRuntime> runtime(const std::string& name) {
    std::lock_guard guard(runtimesLock);
    // Searched from the back to find the newest: after a USB restart, "usb" gives the second
    // runtime and not the failed one. Null when none was made.
    for (auto it = runtimes.rbegin(); it != runtimes.rend(); ++it)
      if ((*it)->name() == name) return *it;
    return nullptr;
  }
  std::shared_ptr<FakeUSBMonitor> monitor() {
    std::lock_guard guard(runtimesLock);
    return monitors.empty() ? nullptr : monitors.back();
  }
  std::vector<std::string> made() {
    std::vector<std::string> names;
    // Uses up the whole trace, so other entries since the last take() are lost. "make usb" becomes
    // "usb", the prefix being five characters long.
    for (const auto& entry : trace.take())
      if (entry.rfind("make ", 0) == 0) names.push_back(entry.substr(5));
    return names;
  }

  connectivity_fakes::LogCapture log;
  // Declared ahead of the fakes' holders and the manager, so it is destroyed after them; the fakes
  // keep references to it.
  Trace trace;
  std::shared_ptr<platform::dispatch::ManualMainQueue> mainQueue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<FakeSocketDelegate> delegate = std::make_shared<FakeSocketDelegate>();
  std::shared_ptr<platform::foundation::InMemoryUserDefaults> defaults =
      std::make_shared<platform::foundation::InMemoryUserDefaults>();
  // Reads the in-memory defaults above, so a test can set the kill switch without touching the
  // real ones.
  std::shared_ptr<p2p::ESUtil> util = std::make_shared<p2p::ESUtil>(defaults);
  // These starting values let discovery run on both interfaces: VexaSecondary is off, but the
  // delegate allows peer-to-peer, and USB is both supported and active.
  std::atomic<bool> vexaSecondary{false};
  std::atomic<bool> activeUSB{true};
  std::shared_ptr<std::atomic<bool>> supportsUSB = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int> routersMade{0}, monitorsMade{0};
  std::mutex runtimesLock;
  std::vector<std::shared_ptr<FakeUSBMonitor>> monitors;
  std::vector<std::shared_ptr<FakeRuntime>> runtimes;
  std::shared_ptr<p2p::ESManager> manager;
};

}  // namespace discovery_fakes
