// The video service as a server registers it: its builder over the server's capture-region
// controller and state tree, with the screen captured on the platform's displays.
#pragma once

#include <memory>

#include "sorvik_orivane/shared.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_screencap/capture/capture_platform.h"
#include "sorvik_services_server/video/encoder_service.h"

namespace sorvik_services_server::video::capturer {

// The frame-rate limit is positive and finite (a start with any other is refused).
EncoderServiceBuilder screen_service_builder(
    sorvik_orivane::SharedOrivane region, std::shared_ptr<const sorvik_runtime::store::GlobalState> state,
    float fps_limit,
    sorvik_screencap::capture::CapturePlatform platform = sorvik_screencap::capture::CapturePlatform::system());

}  // namespace sorvik_services_server::video::capturer
