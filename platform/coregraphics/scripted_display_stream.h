// A display-stream factory whose streams deliver what the test hands them. Creation refuses the
// outputs the X11 factory refuses (another pixel format, no pixels), and with a display list also
// the displays and regions it refuses. The handler runs on
// the thread that calls `deliver` (or `stop`, which reports Stopped at once unless told to stay
// silent), standing in for the stream's serial thread. Safe to drive from one test thread while
// other threads read the frames.
#pragma once

#include <mutex>
#include <vector>

#include "platform/coregraphics/display_stream.h"

namespace platform::coregraphics {

struct DisplayStreamScript {
  bool refuse_create = false;
  bool refuse_start = false;
  bool silent_stop = false;  // stop never reports Stopped
  // The displays served, refused as the X11 factory refuses them (null: any display id).
  std::shared_ptr<DisplayList> displays = nullptr;
};

class ScriptedDisplayStreamFactory final : public DisplayStreamFactory {
 public:
  using Script = DisplayStreamScript;

  explicit ScriptedDisplayStreamFactory(Script script = {});
  std::unique_ptr<DisplayStream> create(const DisplayStreamConfig& config, FrameHandler handler) override;

  // Hands `frame` with `status` to the newest started, not stopped stream; false when there is none,
  // or when the frame is not of the stream's output size.
  bool deliver(FrameStatus status, std::shared_ptr<iosurface::FrameBuffer> frame);
  std::vector<DisplayStreamConfig> configs() const;  // one per created stream
  std::size_t stops() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::coregraphics
