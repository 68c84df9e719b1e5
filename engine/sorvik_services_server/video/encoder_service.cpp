/*
 * Brings the video service from its configuration to the point where the client may start the
 * stream. The configured service creates both message channels and takes the session's items in
 * `will_start`, which has to come before `start`; starting spawns the main thread and leaves the
 * shared state waiting for the client's init. Client messages then go through `handle_msg`, which
 * checks the client's screen and either advances the handshake or updates the controller. The
 * shared state is read and replaced only under its lock.
 */
#include "sorvik_services_server/video/encoder_service.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_utils/json/writer.h"
#include "sorvik_utils/log.h"

namespace sorvik_services_server::video {
namespace {

constexpr std::string_view kTarget = "sorvik_services_server::video";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
namespace vn = sorvik_services_shared::video_network;
using sorvik_net::protocol::NetworkMessage;

// Static storage, so the span that `channels` returns stays valid for the life of the process.
constexpr std::array<sorvik_services_shared::Channel, 1> kChannels{sorvik_services_shared::Channel::Video};

void handle_init(const SharedServiceState& state, const EventSender& network, const ClientInfo& client) {
  auto guard = state->lock();
  if (!guard) fail_state_lock(guard.error());
  // The state is taken out because its alternatives are moved from, and each branch writes one
  // back. The state lock stays held while process_video_init_msg takes the controller lock, in the
  // order the controller's header demands. A repeated init while the start is awaited unwraps the
  // earlier awaiting state and handshakes again.
  ServiceState old = (*guard)->take();
  if (auto* awaiting = std::get_if<HandshakingStateAwaitingInit>(&old.value)) {
    **guard = ServiceState(EncoderService::process_video_init_msg(std::move(*awaiting), client, network));
  } else if (auto* restarted = std::get_if<HandshakingStateAwaitingStart>(&old.value)) {
    **guard = ServiceState(EncoderService::process_video_init_msg(std::move(restarted->awaiting_init), client, network));
  } else {
    log::error(kTarget, "Unexpected video init msg with state: {}", old.debug());
    **guard = std::move(old);
  }
}

// A resize goes to the controller alone: the service's state is neither locked nor changed, and no
// handshake is sent. On a poisoned lock the resize is dropped with a log line, whereas an init
// throws.
void handle_resize(const SharedController& controller, const ClientInfo& client) {
  auto locked = controller->with([&](RegionController& c) { c.update_client_info(client); });
  if (!locked) log::error(kTarget, "Failed to lock orivane while processing resize: {}", locked.error().debug());
}

}  // namespace

ServiceEnvironment ServiceEnvironment::system() {
  const SpawnNamed spawn = sorvik_utils::thread::system_spawn();
  // The tick is handed over as a function, so it begins when that function is called and not when
  // the environment is built.
  return ServiceEnvironment{steady_clock(), [] { return ch::tick(kTickPeriod); },
                            [](const StateTree& tree) { return state_tree_settings(tree); }, spawn,
                            std::make_shared<const PipelineEnvironment>(PipelineEnvironment{nullptr, {}, spawn})};
}

std::string ClientScreenRefused::to_string() const {
  return fmt::format(
      "Client screen refused: size {} x {}, scale {} (each side must be above 0 and at most {}, the scale above 0 and "
      "at most {})",
      client.size.width, client.size.height, client.scale, kMaxClientSide, kMaxClientScale);
}

std::expected<ClientInfo, ClientScreenRefused> checked_client_screen(const ClientInfo& client) {
  if (sorvik_utils::client_info::client_screen_within_bounds(client)) {
    return client;
  }
  // The refusal carries the client's values so that the log line can show them; an accepted screen
  // is returned unchanged, never clamped.
  return std::unexpected(ClientScreenRefused{client});
}

// --- builder and configured service ---

ConfiguredEncoderService EncoderServiceBuilder::build() const { return ConfiguredEncoderService(*this); }

ConfiguredEncoderService::ConfiguredEncoderService(const EncoderServiceBuilder& builder)
    : state_tree_(builder.state_tree),
      controller_(builder.controller),
      fps_limit_(builder.fps_limit),
      environment_(builder.environment) {
  // Made here and not at start, so that senders can be handed out before the main thread that
  // reads them exists; events sent early wait in the channel.
  std::tie(dgram_tx_, dgram_rx_) = ch::unbounded<sorvik_services_shared::DatagramEvent>();
  std::tie(stream_tx_, stream_rx_) = ch::unbounded<sorvik_services_shared::SocketSendEvent>();
}

std::span<const sorvik_services_shared::Channel> ConfiguredEncoderService::channels() const { return kChannels; }

std::size_t ConfiguredEncoderService::channel_capacity() const { return std::numeric_limits<std::size_t>::max(); }

void ConfiguredEncoderService::will_start(const SessionReadyState& ready) {
  termination_ = ready.flag;
  coordinator_ = ready.service_events;
  network_quality_ = ready.network_quality;
}

std::expected<std::unique_ptr<DynamicOnceService>, ServiceError> ConfiguredEncoderService::start(
    SessionSenders senders) && {
  auto started = std::move(*this).start_service(std::move(senders));
  if (!started) return std::unexpected(std::move(started.error()));
  return std::make_unique<EncoderService>(std::move(*started));
}

std::expected<EncoderService, ServiceError> ConfiguredEncoderService::start_service(SessionSenders senders) && {
  // Every check comes before the spawn, so a failing start leaves no thread behind.
  if (!coordinator_ || !network_quality_ || !termination_) {
    return std::unexpected(ServiceError{"will_start should've set this"});
  }
  CoordinatorSender coordinator = std::move(*coordinator_);
  coordinator_.reset();
  // The main thread needs the shared state when it is created, while the awaiting state needs that
  // thread's handle. So the state begins as Idle with a copy of the coordinator sender and is
  // replaced once the thread has been spawned.
  auto state = std::make_shared<StateLock>(ServiceState(ServiceState::Idle{coordinator}));
  auto [command_tx, command_rx] = ch::unbounded<ServiceCommand>();

  MainThreadItems items{senders.stream,     std::move(stream_rx_),
                        std::move(dgram_rx_), std::move(command_rx),
                        environment_.settings(state_tree_), state,
                        controller_,        environment_.make_tick};
  sorvik_utils::thread::JoinHandle<void> main_thread;
  try {
    main_thread = environment_.spawn(kMainThreadName, [items = std::move(items)]() mutable {
      EncoderService::start_service_thread(std::move(items));
    });
  } catch (const std::system_error& e) {
    return std::unexpected(ServiceError{fmt::format("failed to spawn the video service's main thread: {}", e.what())});
  }

  CoordinatorSender current;
  {
    // Held only for this read, so that the new thread is not kept from the state while the
    // awaiting state is put together.
    auto guard = state->lock();
    if (!guard) fail_state_lock(guard.error());
    current = (*guard)->coordinator();
  }
  HandshakingStateAwaitingInit awaiting{std::move(command_tx),
                                        std::move(senders.session),
                                        std::move(current),
                                        std::move(senders.disconnected),
                                        std::move(main_thread),
                                        controller_,
                                        std::move(*network_quality_),
                                        state_tree_,
                                        std::move(*termination_),
                                        fps_limit_,
                                        environment_.clock,
                                        environment_.pipeline};
  network_quality_.reset();
  termination_.reset();
  {
    auto guard = state->lock();
    if (!guard) fail_state_lock(guard.error());
    **guard = ServiceState(std::move(awaiting));
  }
  // The router keeps the senders that new_sender gave it.
  dgram_tx_ = {};
  // With the service's own copies gone, the main thread's receivers can see their paths close as
  // soon as the last sender handed out is dropped.
  stream_tx_ = {};
  return EncoderService(std::move(state));
}

// --- the running service ---

void EncoderService::handle_msg(SharedServiceState state, const SharedController& controller, const EventSender& network,
                                NetworkMessage message) {
  auto decoded = vn::process_client_msg(std::move(message));
  if (!decoded) {
    log::error(kTarget, "Error processing video message: {}", decoded.error().to_string());
    return;
  }
  if (const auto* start = std::get_if<vn::MessageStart>(&*decoded)) {
    log::info(kTarget, "Received video handshake start msg: MessageStart {{ success: {} }}", start->success);
    process_video_start_msg(state, network);
    return;
  }
  const bool is_init = std::holds_alternative<vn::MessageInit>(*decoded);
  // The start message has returned above, so what is not an init is read as a resize; both carry a
  // size and a scale and share the check below.
  const ClientInfo client = is_init ? ClientInfo{std::get<vn::MessageInit>(*decoded).size, std::get<vn::MessageInit>(*decoded).scale}
                                    : ClientInfo{std::get<vn::ClientScreenInfo>(*decoded).size,
                                                 std::get<vn::ClientScreenInfo>(*decoded).scale};
  // Checked ahead of both handlers, so a refused screen reaches neither the controller nor the
  // handshake state.
  auto checked = checked_client_screen(client);
  if (!checked) {
    log::error(kTarget, "Error processing video message: {}", checked.error().to_string());
    return;
  }
  if (is_init) {
    handle_init(state, network, *checked);
  } else {
    handle_resize(controller, *checked);
  }
}

HandshakingStateAwaitingStart EncoderService::process_video_init_msg(HandshakingStateAwaitingInit awaiting,
                                                                     const ClientInfo& client,
                                                                     const EventSender& network) {
  EncoderInitialState initial{client, 0, {}, {}};
  // The update and the three reads share one locked section, so the selection, monitor and target
  // size all belong to this client's screen. In separate sections a monitor switch could fall
  // between them and the initial state would mix two monitors.
  auto locked = awaiting.controller->with([&](RegionController& c) {
    c.update_client_info(client);
    initial.selection = c.selection();
    initial.monitor_id = c.monitor_id();
    initial.target_size = c.target_size();
  });
  if (!locked) throw std::runtime_error(unwrap_failure(locked.error()));
  // Taken before the send, so that a resend counts from just before the first handshake.
  const Instant timestamp = awaiting.clock->now();
  // Sent with the controller lock already free. The call reports no failure, so the state moves on
  // to awaiting the start even if the message was dropped; another init sends a fresh one.
  handshake_client(network, initial.target_size);
  return HandshakingStateAwaitingStart{std::move(awaiting), timestamp, initial};
}

void EncoderService::handshake_client(const EventSender& network, const TargetSize& target) {
  const vn::MessageHandshake handshake{target.size, target.scale, std::string(sorvik_codec::qtables::builtin_document())};
  std::string json;
  json.reserve(128);
  sorvik_utils::json::Writer writer(json);
  sorvik_utils::json::Codec<vn::MessageHandshake>::write(writer, handshake);
  // After a write error the text may be incomplete, so nothing is sent.
  if (writer.error()) {
    log::debug(kTarget, "Video handshake not written: {}", *writer.error());
    return;
  }
  auto message = NetworkMessage::make(sorvik_services_shared::Channel::Video,
                                      static_cast<std::uint8_t>(vn::VideoMessageType::Handshake),
                                      sorvik_net::protocol::Bytes(json.begin(), json.end()));
  log::trace(kTarget, "Sending client video handshake init ACK");
  if (!network.send(sorvik_services_shared::SocketSendEvent::message(std::move(message)))) {
    log::debug(kTarget, "Video handshake dropped: the session's stream path is closed");
  }
}

}  // namespace sorvik_services_server::video
