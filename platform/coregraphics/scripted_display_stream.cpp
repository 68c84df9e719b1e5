/*
 * The factory and its streams share one State through a shared_ptr, so a stream can outlive its
 * factory. create() checks the script and the configuration, start() makes a stream the live one,
 * and deliver() passes frames to the live stream's handler until that stream stops or another
 * starts. The State's mutex also guards each stream's started and stopped flags, and handlers are
 * called with it released.
 */
#include "platform/coregraphics/scripted_display_stream.h"

#include "platform/coregraphics/stream_grab.h"

namespace platform::coregraphics {

struct ScriptedDisplayStreamFactory::State {
  std::mutex mutex;
  Script script;
  std::vector<DisplayStreamConfig> configs;
  std::size_t stops = 0;
  // The stream that takes deliveries, and its handler; cleared by its stop or destruction.
  const void* live = nullptr;
  FrameHandler handler;
  std::size_t output_width = 0, output_height = 0;  // the live stream's
  std::shared_ptr<iosurface::FrameBuffer> last;
};

namespace {

class ScriptedDisplayStream final : public DisplayStream {
 public:
  ScriptedDisplayStream(std::shared_ptr<ScriptedDisplayStreamFactory::State> state, const DisplayStreamConfig& config,
                        FrameHandler handler)
      : state_(std::move(state)), width_(config.output_width), height_(config.output_height), handler_(std::move(handler)) {}
  // For a stream that was never started or has stopped already, stop() returns early and the
  // handler is not called again.
  ~ScriptedDisplayStream() override { stop(); }

  bool start() override {
    std::lock_guard lock(state_->mutex);
    // stop() does not clear started_, so a stopped stream cannot be started again.
    if (state_->script.refuse_start || started_) return false;
    started_ = true;
    // This replaces a stream that is still live. The older one gets no more deliveries, but its
    // own stop() still reports Stopped, with a null frame.
    state_->live = this;
    state_->handler = handler_;
    state_->output_width = width_;
    state_->output_height = height_;
    state_->last.reset();
    return true;
  }

  bool stop() override {
    std::shared_ptr<iosurface::FrameBuffer> last;
    bool report = false;
    {
      std::lock_guard lock(state_->mutex);
      if (!started_ || stopped_) return false;
      stopped_ = true;
      ++state_->stops;
      // When a later start has taken over, the handler and last frame in the State belong to that
      // stream and must stay.
      if (state_->live == this) {
        state_->live = nullptr;
        state_->handler = nullptr;
        last = std::move(state_->last);
      }
      report = !state_->script.silent_stop;
    }
    // Called after the lock is released, so the handler can use the factory, whose methods take
    // the same mutex.
    if (report) handler_(FrameStatus::Stopped, std::move(last));
    return true;
  }

 private:
  std::shared_ptr<ScriptedDisplayStreamFactory::State> state_;
  const std::size_t width_, height_;
  FrameHandler handler_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace

ScriptedDisplayStreamFactory::ScriptedDisplayStreamFactory(Script script) : state_(std::make_shared<State>()) {
  state_->script = script;
}

std::unique_ptr<DisplayStream> ScriptedDisplayStreamFactory::create(const DisplayStreamConfig& config,
                                                                    FrameHandler handler) {
  std::lock_guard lock(state_->mutex);
  if (state_->script.refuse_create || !stream_output_servable(config)) return nullptr;
  if (state_->script.displays && !stream_grab_area(*state_->script.displays, config)) return nullptr;
  // Only configurations that passed the checks are recorded.
  state_->configs.push_back(config);
  return std::make_unique<ScriptedDisplayStream>(state_, config, std::move(handler));
}

bool ScriptedDisplayStreamFactory::deliver(FrameStatus status, std::shared_ptr<iosurface::FrameBuffer> frame) {
  FrameHandler handler;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->live == nullptr) return false;
    // No stream hands its handler a frame of another size than its output.
    if (frame && (frame->width() != state_->output_width || frame->height() != state_->output_height)) return false;
    // The copy lets the handler run unlocked, so it can itself call stop(), which clears the
    // State's handler.
    handler = state_->handler;
    // A delivery without a frame keeps the earlier one as the frame stop() will hand over.
    if (frame) state_->last = frame;
  }
  handler(status, std::move(frame));
  return true;
}

std::vector<DisplayStreamConfig> ScriptedDisplayStreamFactory::configs() const {
  std::lock_guard lock(state_->mutex);
  return state_->configs;
}

std::size_t ScriptedDisplayStreamFactory::stops() const {
  std::lock_guard lock(state_->mutex);
  return state_->stops;
}

}  // namespace platform::coregraphics
