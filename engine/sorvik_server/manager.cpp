/*
 * Forms the application's side of the server: it assembles what the loop needs, runs server_loop()
 * on a named thread and talks to it over two bounded channels, commands one way and events the
 * other. create() takes a builder apart, start() makes the QR code and the thread, and stop() ends
 * the thread before it saves the state. controls_ is set by start() and cleared by stop(), and the
 * methods that use the channels throw without it. Display and selection calls bypass the thread
 * and go to orivane_ through with().
 */
#include "sorvik_server/manager.h"

#include <qrencode.h>

#include <filesystem>
#include <stdexcept>

#include "platform/corewlan/wifi_client.h"
#include "sorvik_net/qr_payload/qr_payload.h"
#include "sorvik_server/link_settings.h"
#include "sorvik_server/metrics_recorder.h"
#include "sorvik_utils/log.h"
#include "sorvik_web_server/file_endpoint.h"
#include "sorvik_web_server/vitals.h"
#include "tessa_sync_quic/error.h"
#include "tessa_sysinfo/dirs.h"

namespace sorvik_server {

namespace {
constexpr std::string_view kManagerTarget = "sorvik_server::server_manager";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
using sorvik_runtime_core::sync::Origin;

constexpr std::string_view kNotStarted = "attempted to use server's controls without starting it";
}  // namespace

std::string ServerManagerError::to_string() const {
  switch (kind) {
    case Kind::AppMutex: return "Error with exclusive process mutex: " + cause;
    case Kind::CaptureRegion: return "orivane error: " + cause;
    case Kind::SendCommand: return "Error sending server command";
    case Kind::ReceiveEvent: return "Error receiving server event";
    case Kind::UnsupportedOs: return "Version of OS is not supported by Sorvik Core";
    case Kind::ScreenCapture: return "Cannot capture the system screen: " + cause;
    case Kind::VexaDeviceSetup: return "Error starting Vexa Device Setup process";
    case Kind::StateSyncLoad: return "Error loading StateSync";
    case Kind::KeyStore: return "Error with key/cert store: " + cause;
  }
  return {};
}

// A builder error other than CaptureRegion becomes StateSyncLoad, whose message shows no cause, so
// its text is dropped.
ServerManagerError ServerManagerError::from_builder(const builder::Error& error) {
  if (error.kind == builder::Error::Kind::CaptureRegion) return of(Kind::CaptureRegion, error.text);
  return of(Kind::StateSyncLoad);
}

void VexaService::new_sender() {
  throw std::logic_error("vexa service shouldn't be wired to the network if feature is not active");
}
void VexaService::setup() {
  throw std::logic_error("vexa service shouldn't be wired to the network if feature is not active");
}

// Returns the symbol row by row without a margin, one byte per module, 1 for dark and 0 for light.
// The side is the square root of the length: 21 by 21 modules give 441 bytes. Version 0 lets the
// library choose the smallest size that fits.
std::expected<std::vector<std::uint8_t>, std::string> encode_qr(std::string_view text) {
  const std::string owned(text);
  QRcode* code = QRcode_encodeString(owned.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return std::unexpected(std::string("Failed to generate QR code"));
  const auto side = static_cast<std::size_t>(code->width);
  std::vector<std::uint8_t> modules(side * side);
  // The library keeps other flags in the higher bits of each byte; the lowest bit is the colour.
  for (std::size_t i = 0; i < modules.size(); ++i) modules[i] = code->data[i] & 1;
  QRcode_free(code);
  return modules;
}

// The key store is the one step with an error return, and it comes before the other parts are
// moved out of the builder. On that return m has no global_state_ yet, so its destructor does not
// call stop().
std::expected<ServerManager, ServerManagerError> ServerManager::create(ServerBuilder builder) {
  log::info(kManagerTarget, "======= {} =======",
            fmt::format(" sorvik_server 5.3.0 (db2d7e8), Network Protocol: {}",
                        sorvik_net::handshake::protocol::kProtocolVersion));
  tessa_sync_quic::install_default_crypto_provider();
  ServerManager m;
  // Held by pointer because a std::mutex cannot be moved, while the manager can.
  m.vexa_ = std::make_shared<std::mutex>();
  auto keys = builder.key_store_or_default();
  if (!keys) {
    auto error = ServerManagerError::of(ServerManagerError::Kind::KeyStore, keys.error().to_string());
    error.file = keys.error().file_at_fault();
    return std::unexpected(std::move(error));
  }
  m.key_store_ = std::move(*keys);
  m.app_info_ = std::move(builder.app_info);
  m.service_builders_ = std::move(builder.service_builders);
  m.global_state_ = std::move(builder.global_state);
  m.orivane_ = std::move(builder.orivane);
  m.app_state_ = std::move(builder.app_state);
  return m;
}

std::expected<ServerManager, ServerManagerError> ServerBuilder::build() && {
  return ServerManager::create(std::move(*this));
}

ServerManager::ServerManager(ServerManager&&) noexcept = default;
ServerManager& ServerManager::operator=(ServerManager&&) noexcept = default;

// Can block, since stop() waits for the manager thread to end. A manager that was moved from has
// no global_state_ and is left alone.
ServerManager::~ServerManager() {
  // Releasing a manager always stops it, as the exported release does.
  if (global_state_ && !stopped_) std::move(*this).stop();
}

// Has to be called before start(), which reads the options once and copies the loop's part into
// the context.
ServerManager& ServerManager::with_options(ManagerOptions options) {
  options_ = std::move(options);
  return *this;
}

// A missing database path throws and so ends start(). A directory that cannot be created is logged
// and the recorder is still tried; if that does not open either, the server starts without
// metrics.
void ServerManager::setup_metrics() const {
  const auto database = metrics::database_path(app_info_);
  if (!database) throw std::runtime_error("Missing logging directory");
  const auto& path = *database;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) log::error(kManagerTarget, "Error creating app/metrics dir: {}", ec.message());
  metrics::RecorderOptions recorder_options;
  auto recorder = metrics::SqliteGaugeRecorder::open(path, recorder_options);
  if (!recorder) {
    log::error(kManagerTarget, "Failed to create metrics recorder: {}", recorder.error());
    return;
  }
  sorvik_net::metrics::install_recorder(std::move(*recorder));
  log::info(kManagerTarget, "Metrics logging enabled to: {}", path.string());
}

// controls_ marks a started server and is set last, after the spawn. The QR code is made before
// the service builders are taken, so a failure there leaves them in place and no thread running.
void ServerManager::start(std::uint16_t port) {
  if (controls_) throw std::logic_error("attempted to start an already started server");
  if (options_.metrics) setup_metrics();
  auto secret = global_state_->connectivity.secret_or_generate();
  auto payload = sorvik_net::qr_payload::qr_payload(app_info_, std::move(secret));
  auto [commands_tx, commands_rx] = ch::bounded<ServerManagerCommand>(kCommandCapacity);
  auto [events_tx, events_rx] = ch::bounded<ServerManagerEvent>(kEventCapacity);
  auto modules = encode_qr(payload);
  if (!modules) throw std::runtime_error(modules.error());
  // Queued before the thread exists, so QrCodeGenerated is the first event the application
  // receives.
  if (!events_tx.try_send({event::QrCodeGenerated{QrCodeInfo{payload, std::move(*modules)}}})) {
    throw std::runtime_error("Failed to send QrCodeGenerated event");
  }
  auto services = service_builders_.take();

  LoopContext context;
  context.events = std::move(events_tx);
  context.commands = std::move(commands_rx);
  context.app_info = app_info_;
  context.services = std::move(services);
  context.global_state = global_state_;
  context.key_store = key_store_;
  context.port = port;
  context.options = options_.loop;
  context.coordinator_factory = options_.coordinator_factory;
  // The lambda lets the default port argument apply, which a plain function pointer would not
  // carry.
  context.start_web_server = options_.start_web_server ? *options_.start_web_server : [] { return start_web_server(); };
  context.start_legacy_listener =
      options_.start_legacy_listener ? *options_.start_legacy_listener : LegacyStart(start_legacy_listener);
  context.wifi_ssid = options_.wifi_ssid ? options_.wifi_ssid : std::function(wifi_ssid);
  context.connectivity.settings = std::make_shared<GlobalLinkSettings>(global_state_);
  if (options_.connectivity) context.connectivity.options = *options_.connectivity;
  // The future has to be taken before the context moves into the thread. The context holds the
  // only reference to the promise, so if the thread ends without setting it, the promise breaks
  // and wait_listening() learns of it without waiting out its limit.
  context.listening = std::make_shared<std::promise<std::optional<std::string>>>();
  auto listening = context.listening->get_future().share();

  auto thread = sorvik_utils::thread::spawn_named(
      "sorvik_server: manager", [context = std::move(context)]() mutable { server_loop(std::move(context)); });
  controls_.emplace(Controls{std::move(thread), std::move(commands_tx), std::move(events_rx), std::move(listening)});
}

// Three outcomes are errors: no word within the limit, a reason given by the coordinator, and a
// thread that ended first, which get() reports as a std::future_error. The future is shared, so
// the call can be repeated, for example after a timeout.
std::expected<void, std::string> ServerManager::wait_listening(std::chrono::milliseconds limit) const {
  const auto& listening = controls().listening;
  if (listening.wait_for(limit) != std::future_status::ready) {
    return std::unexpected(fmt::format("the listeners were not set up within {} ms", limit.count()));
  }
  try {
    if (const auto& failure = listening.get()) return std::unexpected(*failure);
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the server thread ended before its listeners were set up"));
  }
  return {};
}

// The thread is joined before the stores are saved, so the loop no longer changes them while they
// are written. Failures to send, join or save are logged and the remaining steps still run.
void ServerManager::stop() && {
  if (stopped_ || !global_state_) return;
  // Set first, so that a later stop() or the destructor does nothing.
  stopped_ = true;
  { std::lock_guard lock(*vexa_); }
  if (!controls_) {
    log::warn(kManagerTarget, "Stop issued before server was even started, just shutting mutex down");
  } else {
    if (!controls_->commands.send({command::Stop{}})) {
      log::error(kManagerTarget, "Failed to inform server to stop: sending on a disconnected channel");
    }
    auto joined = controls_->thread.join();
    if (!joined) {
      log::error(kManagerTarget, "Failed to join server thread during stop: {}", joined.error().message.value_or("Any { .. }"));
    }
    controls_.reset();
  }
  if (auto saved = global_state_->save_as_json(app_info_.identity.app_identity, Origin::Server); !saved) {
    log::error(kManagerTarget, "failed to backup GlobalState persistent state: {}", saved.error().log_text());
  }
  if (app_state_) {
    if (auto saved = app_state_->save_as_json(app_info_.identity.app_identity, Origin::Server); !saved) {
      log::error(kManagerTarget, "failed to backup AppState persistent state: {}", saved.error().log_text());
    }
    app_state_.reset();
  }
  global_state_.reset();
  orivane_.reset();
  vexa_.reset();
  service_builders_ = {};
  key_store_.reset();
}

const ServerManager::Controls& ServerManager::controls() const {
  if (!controls_) throw std::logic_error(std::string(kNotStarted));
  return *controls_;
}

// Success means the command is in the channel, not that the loop has carried it out. Before
// start() this throws through controls() instead of returning an error.
std::expected<void, ServerManagerError> ServerManager::send(ServerManagerCommand command) const {
  if (!controls().commands.send(command)) return std::unexpected(ServerManagerError::of(ServerManagerError::Kind::SendCommand));
  return {};
}

std::expected<void, ServerManagerError> ServerManager::disconnect() const { return send({command::Disconnect{}}); }
std::expected<void, ServerManagerError> ServerManager::approve_pairing(bool approved) const {
  return send({command::ApprovePairing{approved}});
}
std::expected<void, ServerManagerError> ServerManager::reset_pairing() const { return send({command::ResetPairing{}}); }
std::expected<void, ServerManagerError> ServerManager::connectivity_enabled(bool enabled) const {
  return send({command::SetConnectivityEnabled{enabled}});
}
// value is in bytes per second. It is meant as the answer to a MeteredThroughputRequest; read at
// another time, the loop drops it with a warning.
std::expected<void, ServerManagerError> ServerManager::update_metered_throughput(std::uint32_t value) const {
  return send({command::MeteredThroughputUpdate{value}});
}
std::expected<void, ServerManagerError> ServerManager::external_socket_runtime_available(
    bool available, ResolvedAdapterType type) const {
  return send({command::ExternalSocketRuntimeAvailable{available, type}});
}
std::expected<void, ServerManagerError> ServerManager::send_client_test_crash() const {
  return send({command::DebugCommand{ServerDebugCommand::TestCrashClient}});
}

std::expected<ServerManagerEvent, ServerManagerError> ServerManager::event_recv() const {
  auto e = controls().events.recv();
  if (!e) return std::unexpected(ServerManagerError::of(ServerManagerError::Kind::ReceiveEvent));
  return std::move(*e);
}

std::expected<ServerManagerEvent, TryRecvResult> ServerManager::event_try_recv() const {
  auto e = controls().events.try_recv();
  if (e) return std::move(*e);
  return std::unexpected(e.error() == ch::TryRecvError::Empty ? TryRecvResult::Empty : TryRecvResult::Disconnected);
}

const EventReceiver& ServerManager::event_rx() const { return controls().events; }

// The monitor is switched before rect is applied, and a failed switch returns without applying it.
// The selection is read back within the same with() call, so the caller gets what orivane_ holds,
// which need not equal rect.
std::expected<sorvik_orivane::HostRect, ServerManagerError> ServerManager::set_display(
    std::uint32_t display_id, std::optional<sorvik_orivane::HostRect> rect) {
  return orivane_->with([&](sorvik_orivane::Orivane& o) -> std::expected<sorvik_orivane::HostRect, ServerManagerError> {
    if (auto switched = o.update_monitor_id(tessa_monitor::id::MonitorId{display_id}); !switched) {
      return std::unexpected(ServerManagerError::of(ServerManagerError::Kind::CaptureRegion, switched.error().to_string()));
    }
    if (rect) o.adjust_selection(*rect);
    return o.selection();
  });
}

sorvik_orivane::HostRect ServerManager::get_selection() const {
  return orivane_->with([](sorvik_orivane::Orivane& o) { return o.selection(); });
}

void ServerManager::set_selection(sorvik_orivane::HostRect rect) {
  orivane_->with([&](sorvik_orivane::Orivane& o) { o.adjust_selection(rect); });
}

void ServerManager::adjust_selection(const sorvik_orivane::SelectionAdjustment& adjustment) {
  orivane_->with([&](sorvik_orivane::Orivane& o) { o.adjust_selection(adjustment); });
}

void ServerManager::vexa_set_retina() const { std::lock_guard lock(*vexa_); }
void ServerManager::vexa_reset_retina_settings() const { std::lock_guard lock(*vexa_); }
std::expected<void, ServerManagerError> ServerManager::vexa_device_setup() const {
  std::lock_guard lock(*vexa_);
  log::error(kManagerTarget, "Error initiating vexa device setup: other error");
  return std::unexpected(ServerManagerError::of(ServerManagerError::Kind::VexaDeviceSetup));
}

std::optional<std::string> ServerManager::wifi_ssid() {
  auto client = platform::corewlan::shared_wifi_client();
  if (!client || !client->interface_name()) {
    log::warn(kManagerTarget, "No wifi info found, possibly not on wifi");
    return std::nullopt;
  }
  return client->ssid();
}

// Fails in two ways: an executable path that cannot be read throws, which ends the loop when
// called from set_up(), while a server that cannot be created is returned as an error and the loop
// goes on without vitals.
std::expected<std::pair<sorvik_web_server::WebServer, sorvik_web_server::VitalsUpdater>, sorvik_web_server::WebServerError>
ServerManager::start_web_server(std::uint16_t port) {
  std::error_code ec;
  (void)std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("Failed to get executable path");
  const auto folder = sorvik_web_server::vitals_folder();
  auto server = sorvik_web_server::WebServer::create(port);
  if (!server) return std::unexpected(server.error());
  log::info(kManagerTarget, "starting web server with path: {}", folder.string());
  sorvik_web_server::VitalsAPIEndpoint vitals("/api");
  // Taken before the endpoint is moved into the server, because the loop feeds the vitals through
  // it afterwards.
  auto updater = vitals.updater();
  server->register_endpoint(sorvik_web_server::FileEndpoint("/vitals", folder));
  server->register_endpoint(std::move(vitals));
  return std::pair{std::move(*server), std::move(updater)};
}

}  // namespace sorvik_server
