// The rendering variant's builder: the input service with the framework's own renderer.
#pragma once

#include "sorvik_input/input_renderer.h"
#include "sorvik_services/server/event/input_service.h"

namespace sorvik_services_server::event {

struct InputServiceBuilder {
  sorvik_runtime::store::GlobalState state;
  InputConfiguredService<sorvik_input::InputRenderer> build() const {
    return InputConfiguredService<sorvik_input::InputRenderer>(state);
  }
};

}  // namespace sorvik_services_server::event
