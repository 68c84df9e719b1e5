// The video service of channel 5 in the session-service framework's form: EncoderServiceBuilder
// builds a ConfiguredEncoderService (both paths of the channel, each on its own unbounded
// channel), `will_start` keeps three items of the start context, `start` spawns the main thread
// and gives the running EncoderService, a handle of the shared ServiceState. The client's video
// messages (init, start, client resize) are answered by `handle_msg` on the main thread; the
// handshake it sends carries the target size and the quantisation-table text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sorvik_net/protocol/network_message.h"
#include "sorvik_services/shared/service.h"
#include "sorvik_services/shared/video_network.h"
#include "sorvik_services_server/video/clock.h"
#include "sorvik_services_server/video/controller.h"
#include "sorvik_services_server/video/main_thread.h"
#include "sorvik_services_server/video/service_state.h"
#include "sorvik_services_server/video/settings.h"
#include "sorvik_utils/thread.h"

namespace sorvik_services_server::video {

using sorvik_services_shared::DynamicOnceService;
using sorvik_services_shared::ServiceError;
using sorvik_services_shared::SessionReadyState;
using sorvik_services_shared::SessionSenders;

inline constexpr std::string_view kMainThreadName = "EncoderService: Main Thread";
using sorvik_utils::client_info::kMaxClientScale;
using sorvik_utils::client_info::kMaxClientSide;

// What the service's threads take from outside, replaced in tests.
struct ServiceEnvironment {
  std::shared_ptr<const MonotonicClock> clock;
  std::function<sorvik_utils::channel::Receiver<Instant>()> make_tick;
  std::function<std::shared_ptr<VideoSettings>(const StateTree&)> settings;
  SpawnNamed spawn;  // the main thread's
  std::shared_ptr<const PipelineEnvironment> pipeline;

  // The steady clock, a 5 s tick, the state tree's settings, spawn_named, and a pipeline with the
  // real meter but no capture starter (video/capturer gives the screen's).
  static ServiceEnvironment system();
};

class ConfiguredEncoderService;

struct EncoderServiceBuilder {
  StateTree state_tree;
  SharedController controller;
  float fps_limit = 0.0f;
  ServiceEnvironment environment = ServiceEnvironment::system();

  ConfiguredEncoderService build() const;
};

class EncoderService final : public DynamicOnceService {
 public:
  explicit EncoderService(SharedServiceState state) : state_(std::move(state)) {}

  // Keeps the new handle in a handshaking state, hands it to the meter once started; the state
  // lock is held throughout and nothing is waited for.
  void update_network_quality(NetworkQualityLock network_quality) override;
  // Leaves the state Idle, then, with the lock free, stops and joins the threads of the state it
  // left (the capture thread before the main thread) and, from Started, offers the coordinator
  // `Stopped` without waiting. Fails only on a poisoned state lock.
  std::expected<void, ServiceError> stop() && override;

  const SharedServiceState& state() const { return state_; }

  // One message of the stream path, on the main thread. A decoding error or a refused screen is
  // logged and changes nothing; a poisoned state lock throws the failure text.
  static void handle_msg(SharedServiceState state, const SharedController& controller, const EventSender& network,
                         sorvik_net::protocol::NetworkMessage message);
  // Sends the handshake (type 1 on channel 5) for `target`; a closed sender drops it.
  static void handshake_client(const EventSender& network, const TargetSize& target);
  // The init step: the controller told the client's screen, the handshake sent.
  static HandshakingStateAwaitingStart process_video_init_msg(HandshakingStateAwaitingInit awaiting,
                                                              const ClientInfo& client, const EventSender& network);
  // The start message. In HandshakingStart the pipeline is built and the state becomes Started;
  // `Started` goes to the coordinator after the lock is released. A pipeline that cannot be built
  // is logged and the state stays HandshakingStart, so the client's next start retries.
  static void process_video_start_msg(const SharedServiceState& state, const EventSender& network);
  // Channels, capture size, encoder, meter (its budget given to the encoder), capture thread, in
  // this order, with the state lock held by the caller. On failure nothing of it runs and
  // `awaiting` is as it was; on success its main thread's handle has moved into the result.
  static std::expected<StartedState, std::string> build_pipeline(HandshakingStateAwaitingStart& awaiting,
                                                                 const EventSender& network);
  // The main thread's body: returns on a clean exit, throws std::runtime_error with the failure text.
  static void start_service_thread(MainThreadItems items);

 private:
  SharedServiceState state_;
};

class ConfiguredEncoderService final : public sorvik_services_shared::DgramStreamConfiguredService {
 public:
  ConfiguredEncoderService(ConfiguredEncoderService&&) noexcept = default;

  // Each call replaces the termination flag, the coordinator sender and the network quality.
  void will_start(const SessionReadyState& ready) override;
  std::expected<std::unique_ptr<DynamicOnceService>, ServiceError> start(SessionSenders senders) && override;
  // The same start, typed.
  std::expected<EncoderService, ServiceError> start_service(SessionSenders senders) &&;

  sorvik_services_shared::Channel channel() const override { return sorvik_services_shared::Channel::Video; }
  std::span<const sorvik_services_shared::Channel> channels() const override;
  // Both channels are unbounded.
  std::size_t channel_capacity() const override;
  sorvik_utils::channel::Sender<sorvik_services_shared::DatagramEvent> new_dgram_sender() const override { return dgram_tx_; }
  sorvik_utils::channel::Sender<sorvik_services_shared::SocketSendEvent> new_stream_sender() const override {
    return stream_tx_;
  }

  const std::optional<CoordinatorSender>& coordinator() const { return coordinator_; }
  const std::optional<TerminationFlag>& termination() const { return termination_; }
  const std::optional<NetworkQualityLock>& network_quality() const { return network_quality_; }

 private:
  friend struct EncoderServiceBuilder;
  explicit ConfiguredEncoderService(const EncoderServiceBuilder& builder);

  sorvik_utils::channel::Sender<sorvik_services_shared::DatagramEvent> dgram_tx_;
  sorvik_utils::channel::Receiver<sorvik_services_shared::DatagramEvent> dgram_rx_;
  sorvik_utils::channel::Sender<sorvik_services_shared::SocketSendEvent> stream_tx_;
  sorvik_utils::channel::Receiver<sorvik_services_shared::SocketSendEvent> stream_rx_;
  std::optional<CoordinatorSender> coordinator_;
  StateTree state_tree_;
  SharedController controller_;
  float fps_limit_;
  std::optional<TerminationFlag> termination_;
  std::optional<NetworkQualityLock> network_quality_;
  ServiceEnvironment environment_;
};

// The client's screen, unless a side or the scale is outside what the service accepts.
struct ClientScreenRefused {
  ClientInfo client;
  std::string to_string() const;
};
std::expected<ClientInfo, ClientScreenRefused> checked_client_screen(const ClientInfo& client);

}  // namespace sorvik_services_server::video
