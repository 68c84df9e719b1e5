#include "sorvik_services/server/forward_input.h"

namespace sorvik_services_server::forward_input {

std::expected<void, RendererError> ForwarderRenderer::render_event(const Event& event) {
  if (!input_events_.send(event)) return std::unexpected(RendererError{RendererError::ForwardFailed{}});
  return {};
}

}  // namespace sorvik_services_server::forward_input
