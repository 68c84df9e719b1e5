// The forwarding variant of the input service: every new record goes unchanged to the
// application through the session's input event channel (1,024 records), waiting while it is full.
#pragma once

#include "sorvik_services/server/event/input_service.h"

namespace sorvik_services_server::forward_input {

using event::Event;
using event::InputConfig;
using event::RendererError;

class ForwarderRenderer {
 public:
  static std::expected<ForwarderRenderer, std::string> from_config(InputConfig config) {
    return ForwarderRenderer(std::move(config.input_events));
  }
  // ForwardFailed once the application's side is gone.
  std::expected<void, RendererError> render_event(const Event& event);

 private:
  explicit ForwarderRenderer(sorvik_utils::channel::Sender<Event> input_events) : input_events_(std::move(input_events)) {}
  sorvik_utils::channel::Sender<Event> input_events_;
};

struct InputForwarderBuilder {
  sorvik_runtime::store::GlobalState state;
  event::InputConfiguredService<ForwarderRenderer> build() const {
    return event::InputConfiguredService<ForwarderRenderer>(state);
  }
};

}  // namespace sorvik_services_server::forward_input
