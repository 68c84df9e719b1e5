// What the capturer uses of the machine, handed in so that tests can use fakes: the display
// streams, the display list, the diff device's instance, and how long a stream's stop waits for
// its Stopped report. Shared handles; copies share them.
#pragma once

#include <chrono>
#include <memory>

#include "platform/coregraphics/display_list.h"
#include "platform/coregraphics/display_stream.h"
#include "platform/metal/adapter.h"

namespace sorvik_screencap::capture {

inline constexpr std::chrono::nanoseconds kStopTimeout = std::chrono::seconds(2);

struct CapturePlatform {
  std::shared_ptr<platform::coregraphics::DisplayStreamFactory> streams;
  std::shared_ptr<platform::coregraphics::DisplayList> displays;
  std::shared_ptr<platform::metal::Instance> gpu;  // null: the system's
  std::chrono::nanoseconds stop_timeout = kStopTimeout;

  // The X display named by DISPLAY and the CPU diff device.
  static CapturePlatform system() {
    return {platform::coregraphics::system_display_stream_factory(), platform::coregraphics::system_display_list(),
            nullptr, kStopTimeout};
  }
};

}  // namespace sorvik_screencap::capture
