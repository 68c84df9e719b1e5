/*
 * Turns the service's events into log text and wraps them in the coordinator's event type.
 */
#include "sorvik_services_server/video/events.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

namespace sorvik_services_server::video {

std::string EncoderInitialState::debug() const {
  return fmt::format("EncoderInitialState {{ client_info: {}, monitor_id: {}, selection: {}, target_size: {} }}",
                     client_info.debug_text(), monitor_id, sorvik_utils::geometry::rect::debug_text(selection),
                     target_size.debug_text());
}

std::string EncoderEvent::debug() const {
  if (const auto* started = std::get_if<Started>(&value)) return "Started(" + started->initial_state.debug() + ")";
  // Only `Started` carries data, and whatever is not `Started` prints as this, so a further
  // alternative would need its own branch.
  return "Stopped";
}

sorvik_services_shared::ServerServiceEvent video_event(EncoderEvent event) {
  // The payload is shared and const, so copies of the event refer to one unchanging object.
  return {sorvik_services_shared::ServerServiceEvent::Video{
      std::make_shared<const sorvik_services_shared::video::VideoServiceEvent>(
          sorvik_services_shared::video::VideoServiceEvent{std::move(event)})}};
}

}  // namespace sorvik_services_server::video
