// The framework's input renderer for the input service: converts key codes of key records from
// HID usages to macOS codes, posts the gesture presets, forwards the rest to the application.
// Built per session from the input configuration; its event source is the XTest poster.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "sorvik_input/os/mac/input_renderer.h"
#include "sorvik_services/shared/event/input_config.h"

namespace sorvik_input {

class InputRenderer {
 public:
  // Refused when the event source cannot be created.
  static std::expected<InputRenderer, std::string> from_config(sorvik_services_shared::event::InputConfig config);
  InputRenderer(sorvik_services_shared::event::InputConfig config, std::unique_ptr<platform::coregraphics::EventPoster> poster,
                os::mac::Sleep sleep = {});

  std::expected<void, RendererError> render_event(const sorvik_services_shared::event::Event& event);

 private:
  // Behind a pointer so the renderer moves while the platform layer keeps its address.
  std::unique_ptr<os::mac::InputRenderer> inner_;
};

}  // namespace sorvik_input
