// What the video service's main thread "EncoderService: Main Thread" owns: the items that `start`
// moves into it. The body is EncoderService::start_service_thread (encoder_service.h).
#pragma once

#include <functional>
#include <memory>

#include "sorvik_net/router/types.h"
#include "sorvik_net/session/session.h"
#include "sorvik_services_server/video/controller.h"
#include "sorvik_services_server/video/service_state.h"
#include "sorvik_services_server/video/settings.h"
#include "sorvik_utils/channel.h"

namespace sorvik_services_server::video {

// The period of the lost-message line.
inline constexpr std::chrono::seconds kTickPeriod{5};

struct MainThreadItems {
  EventSender network;  // the session's stream path, toward the client
  sorvik_net::session::EventReceiver stream_rx;
  sorvik_utils::channel::Receiver<sorvik_net::router::DatagramEvent> dgram_rx;
  sorvik_utils::channel::Receiver<ServiceCommand> command_rx;
  std::shared_ptr<VideoSettings> settings;
  SharedServiceState state;
  SharedController controller;
  // Makes the thread's tick, once at start-up (every 5 s in the service; tests hand in a channel).
  std::function<sorvik_utils::channel::Receiver<Instant>()> make_tick;
};

}  // namespace sorvik_services_server::video
