// What the video service tells the services coordinator: `EncoderEvent::Started` with the state the
// capture pipeline starts from, and `EncoderEvent::Stopped` when a started pipeline stops.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "sorvik_services/shared/service.h"
#include "sorvik_services_server/video/controller.h"

namespace sorvik_services_server::video {

struct EncoderInitialState {
  ClientInfo client_info;
  std::uint32_t monitor_id = 0;
  HostRect selection;
  TargetSize target_size;

  friend bool operator==(const EncoderInitialState&, const EncoderInitialState&) = default;
  // "EncoderInitialState { client_info: ClientInfo { .. }, monitor_id: 1, selection: Rect { .. },
  // target_size: TargetSize { .. } }".
  std::string debug() const;
};

struct EncoderEvent {
  struct Started {
    EncoderInitialState initial_state;
  };
  struct Stopped {};
  std::variant<Started, Stopped> value;

  // "Started" followed by the initial state's debug form in parentheses, or "Stopped".
  std::string debug() const;
};

using CoordinatorSender = sorvik_utils::channel::Sender<sorvik_services_shared::ServerServiceEvent>;

// The coordinator's event that carries `event`.
sorvik_services_shared::ServerServiceEvent video_event(EncoderEvent event);

}  // namespace sorvik_services_server::video

namespace sorvik_services_shared::video {

// The payload of ServerServiceEvent::Video.
struct VideoServiceEvent {
  sorvik_services_server::video::EncoderEvent event;
};

}  // namespace sorvik_services_shared::video
