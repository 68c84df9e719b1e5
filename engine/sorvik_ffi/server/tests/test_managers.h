// Server-manager handles for the tests of the exports: in memory, never started; started with a
// coordinator that offers nothing (and no status server, legacy listener or metrics), so it idles;
// or started with one that fails, so its thread has already ended.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>

#include "sorvik_ffi/server/handle.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "sorvik_server/builder.h"
#include "sorvik_server/manager.h"

namespace sorvik_ffi_server::testing {

// Fresh XDG folders for the life of the object; the previous ones come back afterwards, so that
// managers stopped later (which save their stores) never write into a removed folder.
class XdgFolders {
 public:
  XdgFolders()
      : root_(std::filesystem::temp_directory_path() /
              ("sorvik-ffi-server-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
    std::filesystem::create_directories(root_);
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      const char* before = std::getenv(kNames[i]);
      previous_[i] = before ? std::optional<std::string>(before) : std::nullopt;
      ::setenv(kNames[i], (root_ / kNames[i]).c_str(), 1);
    }
  }
  ~XdgFolders() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (previous_[i]) {
        ::setenv(kNames[i], previous_[i]->c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  static constexpr const char* kNames[] = {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path root_;
  std::optional<std::string> previous_[3];
};

inline tessa_identity::AppInfo test_app_info() {
  return *tessa_identity::AppInfo::from_bundle_id_str("com.tessaron.drennor", "4.2", "1234");
}

inline sorvik_server_manager_t* test_manager(bool with_app_state = false) {
  auto built = sorvik_server::ServerBuilder::for_testing(test_app_info()).build();
  if (!built) throw std::logic_error(built.error().to_string());
  std::unique_ptr<sorvik_statesync_utils::StateSyncUtils> app_state;
  if (with_app_state) app_state = std::make_unique<sorvik_statesync_tovel::TovelState>(*sorvik_statesync_tovel::TovelState::temporary());
  return new sorvik_server_manager_t{std::move(*built), std::move(app_state)};
}

class IdleCoordinator final : public sorvik_server::ListenerCoordinator {
 public:
  // Holds the listeners' end of the pairing channels, as real listeners do.
  explicit IdleCoordinator(sorvik_server::PairingApproval approval) : approval_(std::move(approval)) {}
  void set_enabled(bool) override {}
  std::optional<sorvik_server::SessionOffer> try_session() override { return std::nullopt; }
  void reset_pairing() override {}
  void update_has_wifi_interface(bool) override {}
  void check_office_mode() override { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

 private:
  sorvik_server::PairingApproval approval_;
};

// Started: its first event, the pairing code, is waiting; nothing follows.
// `coordinator` makes another coordinator from the listeners' pairing end (none: an IdleCoordinator).
using CoordinatorMaker =
    std::function<std::unique_ptr<sorvik_server::ListenerCoordinator>(sorvik_server::PairingApproval approval)>;
inline sorvik_server_manager_t* idle_manager(CoordinatorMaker coordinator = {}) {
  auto* server = test_manager();
  sorvik_server::ManagerOptions options;
  options.metrics = false;
  if (!coordinator) {
    coordinator = [](sorvik_server::PairingApproval approval) -> std::unique_ptr<sorvik_server::ListenerCoordinator> {
      return std::make_unique<IdleCoordinator>(std::move(approval));
    };
  }
  options.coordinator_factory = [coordinator = std::move(coordinator)](
                                    sorvik_server::CoordinatorSetup setup) -> std::unique_ptr<sorvik_server::ListenerCoordinator> {
    return coordinator(std::move(setup.pairing_approval));
  };
  options.start_web_server = []() -> std::expected<std::pair<sorvik_web_server::WebServer, sorvik_web_server::VitalsUpdater>,
                                                   sorvik_web_server::WebServerError> {
    return std::unexpected(sorvik_web_server::WebServerError::bind());
  };
  options.start_legacy_listener = [](const tessa_identity::AppInfo&) {
    using Event = sorvik_net::handshake::legacy::LegacyListenerEvent;
    auto [tx, rx] = sorvik_utils::channel::bounded<Event>(1);
    // A listener that stays up and never reports.
    return sorvik_server::LegacyEvents{std::move(rx), std::make_shared<sorvik_utils::channel::Sender<Event>>(std::move(tx))};
  };
  options.wifi_ssid = [] { return std::optional<std::string>(); };
  server->manager.with_options(std::move(options));
  server->manager.start(0);
  return server;
}

// Started with a coordinator that fails at once; returns once the thread has ended and its event
// channel is drained and closed.
inline sorvik_server_manager_t* ended_manager() {
  using namespace std::chrono_literals;
  auto* server = test_manager();
  sorvik_server::ManagerOptions options;
  options.metrics = false;
  options.coordinator_factory = [](sorvik_server::CoordinatorSetup) -> std::unique_ptr<sorvik_server::ListenerCoordinator> {
    throw std::runtime_error("no listeners in this test");
  };
  server->manager.with_options(std::move(options));
  server->manager.start(0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto e = server->manager.event_try_recv();
    if (!e && e.error() == sorvik_server::TryRecvResult::Disconnected) break;
    std::this_thread::sleep_for(1ms);
  }
  return server;
}

}  // namespace sorvik_ffi_server::testing
