// The client's start message: in HandshakingStart the capture pipeline is built under the state
// lock, and the coordinator hears `Started` once the new state is in place and the lock is free.
// The coordinator's channel is bounded and drained by the coordinator's thread, which takes the
// state lock in update_network_quality and stop; waiting for room with the lock held would stop
// both threads for good.
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "sorvik_services_server/video/encoder_service.h"
#include "sorvik_utils/log.h"

namespace sorvik_services_server::video {
namespace {

constexpr std::string_view kPipelineStartTarget = "sorvik_services_server::video";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
using integrated_meter::IntegratedNetMeter;

// Between two looks at whether the service still runs while the coordinator's channel stays full.
constexpr std::chrono::milliseconds kStartedEventSlice{100};
// The encoder mode that qxcodec_encoder_new takes as its third argument: tiles only.
constexpr auto kEncoderMode = sorvik_codec::render_proxy::RequiredCodecConfig::TileOnly;

bool still_started(const SharedServiceState& state) {
  auto guard = state->lock();
  return guard && std::holds_alternative<StartedState>((*guard)->value);
}

// Waits for room as long as the pipeline runs: a stop in the meantime joins this thread, and the
// coordinator that calls it drains nothing until it returns.
void inform_started(const SharedServiceState& state, const CoordinatorSender& coordinator,
                    EncoderInitialState initial_state) {
  auto event = video_event(EncoderEvent{EncoderEvent::Started{std::move(initial_state)}});
  for (;;) {
    auto sent = coordinator.send_timeout(std::move(event), kStartedEventSlice);
    if (sent) return;
    if (sent.error().is_disconnected()) {
      log::error(kPipelineStartTarget, "Error informing of start event: {}", sent.error().message());
      return;
    }
    event = std::move(sent.error().value);
    if (!still_started(state)) {
      log::error(kPipelineStartTarget, "Error informing of start event: {}", "the service stopped before the coordinator took it");
      return;
    }
  }
}

}  // namespace

sorvik_codec::frame::FrameFormat capture_frame_format(std::uint64_t width, std::uint64_t height) {
  return sorvik_codec::frame::FrameFormat::bgra(width, height, true);
}

std::expected<StartedState, std::string> EncoderService::build_pipeline(HandshakingStateAwaitingStart& awaiting,
                                                                       const EventSender& network) {
  HandshakingStateAwaitingInit& init = awaiting.awaiting_init;
  if (!init.pipeline || !init.pipeline->start_capturer) return std::unexpected("the service has no screen capturer");
  const PipelineEnvironment& environment = *init.pipeline;

  auto [capturer_tx, capturer_rx] = ch::unbounded<CapturerCommand>();
  auto [lost_tx, lost_rx] = ch::unbounded<LostBatch>();

  sorvik_utils::display::DisplaySize capture;
  auto locked = init.controller->with([&](RegionController& c) { capture = c.capture_size(); });
  if (!locked) throw std::runtime_error(unwrap_failure(locked.error()));

  sorvik_codec::encoder::EncoderBuilder builder(capture_frame_format(capture.width, capture.height));
  builder.required_codec_config = kEncoderMode;
  auto encoder = builder.build();
  log::info(kPipelineStartTarget, "Created encoder: {}", encoder.to_string());

  auto meter_options = environment.meter;
  meter_options.spawn = environment.spawn;
  std::unique_ptr<IntegratedNetMeter> meter;
  try {
    meter = std::make_unique<IntegratedNetMeter>(init.datagram_sender, init.network_quality, init.disconnected,
                                                 encoder.outbound_queue_rx_clone(), init.state_tree,
                                                 std::move(meter_options));
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("the meter thread was refused: {}", e.what()));
  }
  encoder.set_bytes_per_second(meter->byte_budget());

  // A refused thread releases the encoder, whose closed queue and the released meter end the
  // meter thread by themselves.
  sorvik_utils::thread::JoinHandle<void> capturer_thread;
  try {
    capturer_thread = environment.start_capturer(
        CaptureStart{std::move(encoder), network, std::move(capturer_rx), std::move(lost_rx), init.termination,
                     capture, init.fps_limit},
        environment.spawn);
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("the capture thread was refused: {}", e.what()));
  } catch (const std::invalid_argument& e) {
    return std::unexpected(fmt::format("the capture thread was refused: {}", e.what()));
  }

  return StartedState{capturer_tx,
                      ThreadJoiner{capturer_tx, std::move(capturer_thread), init.main_command_tx,
                                   std::move(init.main_thread)},
                      std::move(meter),
                      std::move(lost_tx),
                      init.coordinator,
                      init.termination};
}

void EncoderService::process_video_start_msg(const SharedServiceState& state, const EventSender& network) {
  std::optional<std::pair<CoordinatorSender, EncoderInitialState>> started_event;
  {
    auto guard = state->lock();
    if (!guard) fail_state_lock(guard.error());
    ServiceState old = (*guard)->take();
    if (auto* awaiting = std::get_if<HandshakingStateAwaitingStart>(&old.value)) {
      auto started = build_pipeline(*awaiting, network);
      if (started) {
        started_event.emplace(started->coordinator, awaiting->initial_state);
        **guard = ServiceState(std::move(*started));
      } else {
        log::error(kPipelineStartTarget, "Capture pipeline not started, waiting for the client's next start message: {}",
                   started.error());
        **guard = std::move(old);
      }
    } else {
      if (std::holds_alternative<ServiceState::Idle>(old.value)) {
        log::error(kPipelineStartTarget, "Unexpected state, cannot start capture pipeline from idle!");
      } else if (std::holds_alternative<HandshakingStateAwaitingInit>(old.value)) {
        log::error(kPipelineStartTarget,
                   "Unexpected state, cannot start capture pipeline while awaiting initial video handshake init msg.");
      } else {
        log::trace(kPipelineStartTarget,
                   "Tried to start pipeline when already started. Likely a target size change which sends the client "
                   "an update via `handshake_client`");
      }
      **guard = std::move(old);
    }
  }
  if (started_event) inform_started(state, started_event->first, std::move(started_event->second));
}

}  // namespace sorvik_services_server::video
