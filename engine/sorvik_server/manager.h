// ServerManager: the one handle through which the application drives the server side. `start`
// publishes the pairing QR code as the first event and spawns the manager thread "sorvik_server:
// manager"; every control after it is a command on a channel of 2 (a blocking send), and
// everything the application learns comes back as events on a channel of 10. `stop` ends the
// thread, joins it, and only then writes the state stores with their backups. Controls and event
// reads may come from any thread; `start` and `stop` from the owner.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "sorvik_orivane/orivane.h"
#include "sorvik_server/builder.h"
#include "sorvik_server/commands.h"
#include "sorvik_server/loop.h"
#include "sorvik_utils/thread.h"
#include "tessa_key_store/error.h"

namespace sorvik_server {

inline constexpr std::uint16_t kDefaultPort = 44555;
inline constexpr std::uint16_t kVitalsPort = 44557;

struct ServerManagerError {
  enum class Kind {
    AppMutex,
    CaptureRegion,
    SendCommand,
    ReceiveEvent,
    UnsupportedOs,
    ScreenCapture,
    VexaDeviceSetup,
    StateSyncLoad,
    KeyStore,
  };
  Kind kind = Kind::SendCommand;
  std::string cause;  // the cause's own text, for the kinds that carry one
  // The file that could not be used, when one is at fault: what the user is told to look at.
  std::optional<tessa_key_store::FileAtFault> file;

  static ServerManagerError of(Kind kind, std::string cause = {}) { return {kind, std::move(cause), std::nullopt}; }
  // A builder error as the exported constructors report it.
  static ServerManagerError from_builder(const builder::Error& error);
  std::string to_string() const;
};

// The display product's service: inert here, kept for its lock and its guard.
class VexaService {
 public:
  // A display product is never wired to the network: both stop the program.
  [[noreturn]] static void new_sender();
  [[noreturn]] static void setup();
};

// What a manager's thread is built with besides the builder's parts; tests replace the seams.
struct ManagerOptions {
  LoopOptions loop;
  CoordinatorFactory coordinator_factory = listener_coordinator_factory();
  std::optional<WebServerStart> start_web_server;        // none: the status server on 44557
  std::optional<LegacyStart> start_legacy_listener;      // none: the legacy listener on 44554
  std::optional<sorvik_net::connectivity_state::ConnectivityOptions> connectivity;
  std::function<std::optional<std::string>()> wifi_ssid;  // none: the Wi-Fi client's network name
  bool metrics = true;
};

enum class TryRecvResult { Empty, Disconnected };

class ServerManager {
 public:
  static std::expected<ServerManager, ServerManagerError> create(ServerBuilder builder);
  ServerManager(ServerManager&&) noexcept;
  ServerManager& operator=(ServerManager&&) noexcept;
  ~ServerManager();

  ServerManager& with_options(ManagerOptions options);

  // Throws std::logic_error "attempted to start an already started server", std::runtime_error
  // "Missing logging directory" / "Failed to generate QR code".
  void start(std::uint16_t port = kDefaultPort);
  // Ends the thread (if started), then writes the stores. Never fails.
  void stop() &&;
  // Waits up to `limit` for the manager thread to set up its listeners: nothing once tablets can
  // reach the network listener, else why they cannot. std::logic_error before start.
  std::expected<void, std::string> wait_listening(std::chrono::milliseconds limit) const;

  // Command controls; std::logic_error before start, SendCommand once the thread has gone.
  std::expected<void, ServerManagerError> disconnect() const;
  std::expected<void, ServerManagerError> approve_pairing(bool approved) const;
  std::expected<void, ServerManagerError> reset_pairing() const;
  std::expected<void, ServerManagerError> connectivity_enabled(bool enabled) const;
  std::expected<void, ServerManagerError> update_metered_throughput(std::uint32_t bytes_per_second) const;
  std::expected<void, ServerManagerError> external_socket_runtime_available(bool available,
                                                                            ResolvedAdapterType type) const;
  std::expected<void, ServerManagerError> send_client_test_crash() const;

  std::expected<ServerManagerEvent, ServerManagerError> event_recv() const;
  std::expected<ServerManagerEvent, TryRecvResult> event_try_recv() const;
  const EventReceiver& event_rx() const;

  // Selection controls, before or after start.
  std::expected<sorvik_orivane::HostRect, ServerManagerError> set_display(
      std::uint32_t display_id, std::optional<sorvik_orivane::HostRect> rect);
  sorvik_orivane::HostRect get_selection() const;
  void set_selection(sorvik_orivane::HostRect rect);
  void adjust_selection(const sorvik_orivane::SelectionAdjustment& adjustment);

  void vexa_set_retina() const;
  void vexa_reset_retina_settings() const;
  std::expected<void, ServerManagerError> vexa_device_setup() const;

  // Helpers of the manager thread.
  static std::optional<std::string> wifi_ssid();
  static std::expected<std::pair<sorvik_web_server::WebServer, sorvik_web_server::VitalsUpdater>,
                       sorvik_web_server::WebServerError>
  start_web_server(std::uint16_t port = kVitalsPort);

  const SharedGlobalState& global_state() const { return global_state_; }
  // The pairing store, shared with the manager's threads for the manager's whole life.
  const SharedKeyStore& key_store() const { return key_store_; }

 private:
  struct Controls {
    sorvik_utils::thread::JoinHandle<void> thread;
    CommandSender commands;
    EventReceiver events;
    std::shared_future<std::optional<std::string>> listening;
  };

  ServerManager() = default;
  const Controls& controls() const;
  std::expected<void, ServerManagerError> send(ServerManagerCommand command) const;
  void setup_metrics() const;

  tessa_identity::AppInfo app_info_;
  SharedGlobalState global_state_;
  sorvik_statesync_utils::AppSpecificState app_state_;
  std::optional<sorvik_orivane::SharedOrivane> orivane_;
  std::shared_ptr<std::mutex> vexa_;
  std::optional<Controls> controls_;
  sorvik_services_shared::ServiceBuilders service_builders_;
  SharedKeyStore key_store_;
  ManagerOptions options_;
  bool stopped_ = false;
};

// The QR symbol of `text` at error-correction level M: the modules row after row, 1 for dark.
std::expected<std::vector<std::uint8_t>, std::string> encode_qr(std::string_view text);

}  // namespace sorvik_server
