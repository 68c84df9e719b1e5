// A server manager over a scripted listener coordinator, in fresh XDG folders: the test offers
// sessions and pairing requests, reads the coordinator's calls and the manager's events, and
// answers metered-throughput requests the way an application would.
#pragma once

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "service_fakes.h"
#include "sorvik_server/manager.h"
#include "sorvik_utils/fs/temp_file.h"
#include "support/connectivity_fixture.h"
#include "tessa_monitor/mock.h"
#include "platform/coregraphics/recording_display_list.h"

namespace sorvik_server::testing {

using namespace std::chrono_literals;

// What the scripted coordinator was asked, and what it will hand over next.
struct Script {
  // Guards calls, offers and listening_failure, which the test and the manager's side may touch at
  // the same time. It is not recursive, so code that already holds it must not call record,
  // snapshot, called or offer.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::deque<SessionOffer> offers;
  std::optional<PairingApproval> approval;
  // Atomic because approval is not covered by the mutex: the factory fills approval first and sets
  // this afterwards, so a test that sees true may use approval. Reading approval before that is a
  // race.
  std::atomic<bool> ready{false};  // the approval above is set
  std::optional<std::string> listening_failure;  // what the coordinator says about its listener

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so the caller can go through it while the coordinator
  // keeps recording.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
  // Needs the whole text including the argument: "set_enabled(true)" matches, "set_enabled" alone
  // does not.
  bool called(const std::string& call) {
    auto all = snapshot();
    return std::find(all.begin(), all.end(), call) != all.end();
  }
  void offer(SessionOffer offer) {
    std::lock_guard lock(mutex);
    offers.push_back(std::move(offer));
  }
};

class ScriptedCoordinator final : public ListenerCoordinator {
 public:
  explicit ScriptedCoordinator(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  void set_enabled(bool enabled) override { script_->record(enabled ? "set_enabled(true)" : "set_enabled(false)"); }
  // Hands over one offer per call, oldest first. Offers made before the coordinator is polled wait
  // in the queue, and an empty queue gives none.
  std::optional<SessionOffer> try_session() override {
    std::lock_guard lock(script_->mutex);
    if (script_->offers.empty()) return std::nullopt;
    auto offer = std::move(script_->offers.front());
    script_->offers.pop_front();
    return offer;
  }
  void reset_pairing() override { script_->record("reset_pairing"); }
  void update_has_wifi_interface(bool has) override {
    script_->record(has ? "update_has_wifi_interface(true)" : "update_has_wifi_interface(false)");
  }
  // Sleeps 2 ms, so a loop calling this on each pass cannot spin freely. The call is not recorded,
  // which keeps it out of the list that tests compare.
  void check_office_mode() override { std::this_thread::sleep_for(2ms); }
  // Can lock in a const method because the mutex belongs to the shared Script, not to this object.
  std::optional<std::string> listening_failure() const override {
    std::lock_guard lock(script_->mutex);
    return script_->listening_failure;
  }

 private:
  std::shared_ptr<Script> script_;
};

inline tessa_identity::AppInfo test_app_info() {
  // The result is dereferenced unchecked, so the literals must stay a bundle id that parses.
  return *tessa_identity::AppInfo::from_bundle_id_str("com.tessaron.drennor", "4.2", "1234");
}

// Fresh XDG data, state and config folders for the life of the fixture.
class XdgFolders {
 public:
  // The process id separates test processes running in parallel, and the counter separates
  // fixtures within one process: process 4321 gets "sorvik-server-4321-0", then
  // "sorvik-server-4321-1".
  XdgFolders() : root_(std::filesystem::temp_directory_path() / ("sorvik-server-" + std::to_string(::getpid()) + "-" +
                                                                std::to_string(counter()++))) {
    std::filesystem::create_directories(root_);
    // The variables belong to the whole process and the last argument overwrites earlier values,
    // so of two fixtures alive at once the later one decides the folders. Only the root exists at
    // this point; the three subfolders are left for the code that writes into them.
    for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) {
      ::setenv(name, (root_ / name).c_str(), 1);
    }
  }
  ~XdgFolders() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path root_;
};

// A builder over a file-backed root in the current XDG folders and a mock display.
inline ServerBuilder file_backed_builder(sorvik_services_shared::ServiceLists lists = {}) {
  auto builder = ServerBuilder::for_testing(test_app_info());
  // Works on the folders the variables name at this moment, so an XdgFolders must already be alive
  // when the builder is made.
  auto root = sorvik_statesync_utils::load_or_rebuild<GlobalState>(builder.app_info, sorvik_runtime_core::sync::Origin::Server);
  builder.global_state = std::make_shared<GlobalState>(std::move(*root));
  auto displays = std::make_shared<platform::coregraphics::RecordingDisplayList>();
  // Must follow the assignment of global_state, which it dereferences. The mock monitor and
  // Orivane get the same display list, so both see the same displays.
  builder.orivane.emplace(
      sorvik_orivane::Orivane::from_monitor(*builder.global_state, tessa_monitor::mock::MockOptions().mock(displays), displays));
  builder.service_builders.lists() = std::move(lists);
  return builder;
}

struct Harness {
  // Declared first, so it is set up before the manager is built and destroyed after it. Otherwise
  // the store would be loaded from, or written to, folders outside the test.
  XdgFolders folders;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  sorvik_web_server::SharedVitals vitals =
      std::make_shared<sorvik_utils::sync::RwLocked<sorvik_web_server::VitalsData>>();
  // Far ends of the offered sessions, held for the fixture's lifetime so that a link does not lose
  // its peer in the middle of a test.
  std::vector<std::unique_ptr<sorvik_net::testing::SessionPeer>> peers;
  sorvik_utils::channel::Sender<sorvik_net::handshake::legacy::LegacyListenerEvent> legacy_tx;
  // Optional because it is filled in the constructor body, from a builder that needs the folders
  // in place.
  std::optional<ServerManager> manager;
  // Includes metered-throughput requests that next() answered itself and never returned.
  std::vector<std::string> seen;  // names of every event read, in order
  std::uint32_t metered_answer = 2'097'152;
  bool answer_metered = true;

  static LoopOptions fast_loop() {
    LoopOptions o;
    o.pass_sleep = 5ms;
    o.terminating_sleep = 20ms;
    o.metered_answer_limit = 300ms;
    return o;
  }

  // Builds and configures the manager but does not start it, so a test can still check behaviour
  // before start. With with_vitals false the web server step reports a bind error instead of
  // serving.
  explicit Harness(sorvik_services_shared::ServiceLists lists = {}, LoopOptions loop = fast_loop(),
                   bool with_vitals = true) {
    auto built = file_backed_builder(std::move(lists)).build();
    manager.emplace(std::move(*built));
    ManagerOptions options;
    options.loop = std::move(loop);
    options.metrics = false;
    // Captures its own shared pointer to the script rather than the harness, so the coordinator
    // and the test look at the same object.
    options.coordinator_factory = [script = script](CoordinatorSetup setup) {
      script->approval.emplace(std::move(setup.pairing_approval));
      script->ready = true;
      return std::make_unique<ScriptedCoordinator>(script);
    };
    if (with_vitals) {
      // The updater writes into the harness's own vitals, which is how vitals_now() sees what the
      // manager published. Port 0 lets the system pick a free port, so parallel tests do not
      // collide.
      options.start_web_server = [vitals = vitals]()
          -> std::expected<std::pair<sorvik_web_server::WebServer, sorvik_web_server::VitalsUpdater>,
                           sorvik_web_server::WebServerError> {
        auto server = sorvik_web_server::WebServer::create(0);
        if (!server) return std::unexpected(server.error());
        return std::pair{std::move(*server), sorvik_web_server::VitalsUpdater(vitals)};
      };
    } else {
      options.start_web_server = []() -> std::expected<std::pair<sorvik_web_server::WebServer, sorvik_web_server::VitalsUpdater>,
                                                       sorvik_web_server::WebServerError> {
        return std::unexpected(sorvik_web_server::WebServerError::bind());
      };
    }
    auto [tx, rx] = sorvik_utils::channel::bounded<sorvik_net::handshake::legacy::LegacyListenerEvent>(5);
    legacy_tx = std::move(tx);
    // The lambda is not mutable, so each call copies the receiver out and the stored one stays
    // usable. legacy_tx is the sending end, through which a test can inject events.
    options.start_legacy_listener = [rx = std::move(rx)](const tessa_identity::AppInfo&) { return LegacyEvents{rx, nullptr}; };
    options.wifi_ssid = [] { return std::optional<std::string>("Office"); };
    options.connectivity = sorvik_net::testing::fast_connectivity_options();
    manager->with_options(std::move(options));
  }

  // Stops the manager while the folders still exist. The optional stays engaged after a test has
  // stopped the manager itself, so stop() then runs a second time here.
  ~Harness() {
    if (manager) std::move(*manager).stop();
  }

  void start() { manager->start(0); }

  // The next event, answering metered-throughput requests on the way; none within `within`.
  std::optional<ServerManagerEvent> next(std::chrono::milliseconds within = 5s) {
    // Fixed once, so answering metered-throughput requests on the way does not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      auto e = manager->event_rx().recv_deadline(deadline);
      if (!e) return std::nullopt;
      seen.emplace_back(e->name());
      // With answer_metered off the request is returned like any other event and the test has to
      // answer it.
      if (e->is<event::MeteredThroughputRequest>() && answer_metered) {
        (void)manager->update_metered_throughput(metered_answer);
        continue;
      }
      return std::move(*e);
    }
  }

  // The first event of kind T, skipping others.
  template <typename T>
  std::optional<T> wait_for(std::chrono::milliseconds within = 5s) {
    // Each pass hands next() only the time left: with 5 s in all, an unwanted event after 2 s
    // leaves 3 s. Skipped events are gone from the queue, though their names stay in seen. A
    // metered-throughput request can be waited for only with answer_metered off, because next()
    // otherwise consumes it.
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!e) return std::nullopt;
      if (auto* t = std::get_if<T>(&e->value)) return std::move(*t);
    }
    return std::nullopt;
  }

  void offer_session(ResolvedAdapterType type = ResolvedAdapterType::WiFi) {
    auto link = sorvik_net::testing::SessionLink::make(type);
    // The peer is moved out first and kept; pending_of then turns the rest of the link into the
    // manager's side of the session.
    peers.push_back(std::move(link.peer));
    script->offer(sorvik_net::testing::pending_of(link));
  }

  // Copies the data while the read guard is still held, so the result is a consistent picture that
  // later updates do not change.
  sorvik_web_server::VitalsData vitals_now() const { return *vitals->read(); }
};

}  // namespace sorvik_server::testing
