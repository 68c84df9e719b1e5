#include "sorvik_services/server/forward_input.h"

#include "sorvik_utils/log.h"

namespace sorvik_services_server::forward_input {

std::expected<void, RendererError> ForwarderRenderer::render_event(const Event& event) {
  auto sent = input_events_.try_send(event);
  if (sent) return {};
  if (sent.error().is_disconnected()) return std::unexpected(RendererError{RendererError::ForwardFailed{}});
  // The application is that far behind: the record is dropped rather than holding the input
  // service, and with it the acknowledgements and the session's stop, until it catches up.
  static sorvik_utils::log::RateLimit behind;
  behind.warn("sorvik_services_server::forward_input", "Input record dropped: the application has {} waiting",
              input_events_.len());
  return {};
}

}  // namespace sorvik_services_server::forward_input
