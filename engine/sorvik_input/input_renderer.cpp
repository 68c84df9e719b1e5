/*
 * Joins the session's configuration and the XTest poster into the platform renderer, then hands it
 * records one at a time with key codes already converted. If the poster cannot be created, its
 * message is returned and no renderer is built.
 */
#include "sorvik_input/input_renderer.h"

namespace sorvik_input {

std::expected<InputRenderer, std::string> InputRenderer::from_config(sorvik_services_shared::event::InputConfig config) {
  auto poster = platform::coregraphics::xtest_event_poster();
  if (!poster) return std::unexpected(poster.error().message);
  return InputRenderer(std::move(config), std::move(*poster));
}

InputRenderer::InputRenderer(sorvik_services_shared::event::InputConfig config,
                             std::unique_ptr<platform::coregraphics::EventPoster> poster, os::mac::Sleep sleep)
    : inner_(std::make_unique<os::mac::InputRenderer>(std::move(config.input_events), std::move(config.state),
                                                      std::move(poster), std::move(sleep))) {}

std::expected<void, RendererError> InputRenderer::render_event(const sorvik_services_shared::event::Event& event) {
  // The caller's record is const, so the key code is converted in a copy.
  auto adjusted = event;
  os::mac::InputRenderer::adjust_event(adjusted);
  return inner_->render_event(adjusted);
}

}  // namespace sorvik_input
