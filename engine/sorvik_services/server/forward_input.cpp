/*
 * Passes one event to the application's channel and turns a refusal into ForwardFailed, which the
 * input thread logs before taking the next record.
 */
#include "sorvik_services/server/forward_input.h"

#include "sorvik_services/shared/event/forward.h"

namespace sorvik_services_server::forward_input {

std::expected<void, RendererError> ForwarderRenderer::render_event(const Event& event) {
  if (!sorvik_services_shared::event::forward_to_application(input_events_, event)) {
    return std::unexpected(RendererError{RendererError::ForwardFailed{}});
  }
  return {};
}

}  // namespace sorvik_services_server::forward_input
