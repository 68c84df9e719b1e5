// The real ports of the capture thread: the shared controller and the connected monitors, the
// screen capturer with its frames receiver, the session's encoder, the steady clock, the process's
// metrics and the PNG writer.
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "sorvik_image_processing/frame_update.h"
#include "sorvik_net/metrics.h"
#include "sorvik_screencap/capture/screen_capturer.h"
#include "sorvik_services_server/video/capturer/capturer.h"
#include "sorvik_utils/images/macos.h"
#include "tessa_monitor/id.h"
#include "tessa_monitor/monitors.h"

namespace sorvik_services_server::video::capturer {
namespace {

using sorvik_orivane::Orivane;
using tessa_monitor::Monitor;

// The controller as the thread sees it. Each method takes the lock at most once and returns
// copies, so no reference into the controller outlives the lock, but two calls in a row may see
// different states.
class OrivaneRegion final : public CaptureRegion {
 public:
  OrivaneRegion(sorvik_orivane::SharedOrivane orivane, std::shared_ptr<platform::coregraphics::DisplayList> displays)
      : orivane_(std::move(orivane)), displays_(std::move(displays)) {}

  bool paused() const override {
    return orivane_.with([](Orivane& o) { return o.paused(); });
  }
  std::uint32_t monitor_id() const override {
    return orivane_.with([](Orivane& o) { return o.monitor_id().value; });
  }
  // Text and main flag are read under one lock, so they describe the same monitor even if another
  // thread switches it meanwhile.
  std::pair<std::string, bool> describe_monitor() const override {
    return orivane_.with([](Orivane& o) { return std::pair{o.monitor().to_string(), o.monitor().is_main()}; });
  }
  std::uint32_t main_monitor_id() const override { return tessa_monitor::id::MonitorId::main(displays_).value; }
  // Looks in the display list without taking the controller's lock. An id that is not connected is
  // an answer, not a failure: it gives an empty optional, so callers can tell an unplugged monitor
  // from a lookup that failed.
  std::expected<std::optional<KeptMonitor>, MonitorLookupError> find_monitor(std::uint32_t id) const override {
    auto found = Monitor::from_id(id, displays_);
    // The shared pointer hides the type but keeps the right deleter; update_monitor casts it back.
    if (found) return KeptMonitor{id, std::make_shared<const Monitor>(std::move(*found))};
    if (found.error().is_not_found()) return std::optional<KeptMonitor>{};
    return std::unexpected(MonitorLookupError{false, found.error().to_string()});
  }
  // Takes only what find_monitor of this class made: the cast is unchecked, and the record must be
  // present, unlike in a KeptMonitor from a fake.
  void update_monitor(const KeptMonitor& monitor) override {
    const auto& kept = *static_cast<const Monitor*>(monitor.monitor.get());
    orivane_.with([&](Orivane& o) { o.update_monitor(kept); });
  }
  std::expected<void, std::string> update_monitor_id(std::uint32_t id) override {
    return orivane_.with([&](Orivane& o) -> std::expected<void, std::string> {
      auto updated = o.update_monitor_id(tessa_monitor::id::MonitorId{id});
      if (!updated) return std::unexpected(updated.error().to_string());
      return {};
    });
  }
  // Both sizes come from one lock, so a change of region cannot fall between them.
  std::pair<PixelSize, PixelSize> trace_geometry() const override {
    return orivane_.with([](Orivane& o) {
      const auto resolution = o.monitor().pixel_resolution();
      const auto capture = o.capture_info().frame_size;
      return std::pair{PixelSize{resolution.width, resolution.height}, PixelSize{capture.width, capture.height}};
    });
  }

 private:
  sorvik_orivane::SharedOrivane orivane_;
  std::shared_ptr<platform::coregraphics::DisplayList> displays_;
};

// Owns the update on the heap, as the encoder reads it through its base.
class HeldUpdate final : public sorvik_image::FrameSubmission {
 public:
  explicit HeldUpdate(sorvik_image_processing::FrameUpdate update) : update_(std::move(update)) {}
  std::vector<std::uint32_t> frame_tiles() const override { return update_.frame_tiles(); }
  sorvik_image::PaddedPixelsBuffer<sorvik_image::Bgra8Format> data() const override { return update_.data(); }
  std::uint64_t target_width() const override { return update_.target_width(); }
  std::uint64_t target_height() const override { return update_.target_height(); }
  std::uint64_t bytes_per_pixel() const override { return update_.bytes_per_pixel(); }
  std::uint64_t bytes_per_row() const override { return update_.bytes_per_row(); }
  sorvik_image::SubmittedRect dirty_rect() const override { return update_.dirty_rect(); }

 private:
  sorvik_image_processing::FrameUpdate update_;
};

class ScreenFrames final : public FrameSource {
 public:
  // frames_ is made from capturer_, so the capturer has to stay the first member. On destruction
  // the receiver goes first, then the capturer.
  explicit ScreenFrames(sorvik_screencap::ScreenCapturer capturer)
      : capturer_(std::move(capturer)), frames_(capturer_.frames_rx()) {}

  // Turns what the channel yields into a FrameEvent. A timeout may just mean a still screen and
  // the source stays usable, while the other receive failure means that no more frames will come,
  // which the thread answers with a restart.
  FrameEvent recv_for(Duration timeout) override {
    auto item = frames_.recv_timeout(timeout);
    if (!item) {
      if (item.error() == sorvik_utils::channel::RecvTimeoutError::Timeout) return FrameWaitTimedOut{};
      return FramesClosed{};
    }
    if (auto* error = std::get_if<ScreenCaptureError>(&*item)) return std::move(*error);
    auto& update = std::get<sorvik_image_processing::FrameUpdate>(*item);
    // Read before the move on the next line: once HeldUpdate has taken the update over, this one
    // is a moved-from object.
    auto profile = update.profile();
    return CapturedFrame{std::make_unique<HeldUpdate>(std::move(update)), profile};
  }

 private:
  sorvik_screencap::ScreenCapturer capturer_;
  sorvik_image_processing::FramesReceiver frames_;
};

class SessionEncoder final : public EncoderPort {
 public:
  explicit SessionEncoder(sorvik_codec::encoder::Encoder encoder) : encoder_(std::move(encoder)) {}
  // The encoder reads the frame through a reference. The frame is destroyed as the call ends,
  // whether it succeeded or not, so its buffers can go back to the pool.
  std::expected<void, EncoderError> submit(std::unique_ptr<sorvik_image::FrameSubmission> frame) override {
    return encoder_.submit_submission(*frame);
  }
  void update_frame_size(const sorvik_codec::frame::FrameFormat& format) override {
    encoder_.update_frame_size(format);
  }
  void analysis_pulse() override { encoder_.analysis_pulse(); }
  void notify_lost_tiles(std::span<const std::uint32_t> ids) override { encoder_.notify_lost_tiles(ids); }

 private:
  sorvik_codec::encoder::Encoder encoder_;
};

class SteadyClock final : public CaptureClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep(Duration d) const override { std::this_thread::sleep_for(d); }
};

// The process's recorder takes gauges only: a counter is published as the gauge of its running
// total under its own name.
class ProcessMetrics final : public CaptureMetrics {
 public:
  // Adds under the lock and publishes the running total after releasing it, so the recorder is not
  // called with the mutex held. Adding 3 and then 1 sets the gauge to 3 and then 4; a name seen
  // for the first time starts from zero.
  void add_counter(std::string_view name, std::uint64_t n) override {
    double total = 0;
    {
      std::lock_guard lock(mutex_);
      total = static_cast<double>(totals_[std::string(name)] += n);
    }
    sorvik_net::metrics::set_gauge(name, total);
  }
  void set_gauge(std::string_view name, double value) override { sorvik_net::metrics::set_gauge(name, value); }

 private:
  std::mutex mutex_;
  std::map<std::string, std::uint64_t, std::less<>> totals_;
};

}  // namespace

std::shared_ptr<const CaptureClock> steady_capture_clock() {
  // Built at the first call, which the language makes thread-safe, and shared by all callers; it
  // has no state of its own.
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

CaptureEnvironment system_environment(sorvik_orivane::SharedOrivane region, sorvik_runtime::store::GlobalState state,
                                      sorvik_screencap::capture::CapturePlatform platform) {
  CaptureEnvironment env;
  env.region = std::make_shared<OrivaneRegion>(region, platform.displays);
  // Holds copies and does not move them out, since the thread calls this again for each retry and
  // each restart.
  env.make_capturer = [region, state, platform]() -> std::expected<std::unique_ptr<FrameSource>, ScreenCaptureError> {
    auto made = sorvik_screencap::ScreenCapturer::make(region, state, platform);
    if (!made) return std::unexpected(std::move(made.error()));
    return std::make_unique<ScreenFrames>(std::move(*made));
  };
  env.clock = steady_capture_clock();
  // One instance for the whole process: a new one for each session would count from zero again and
  // make the published totals jump back.
  static const auto metrics = std::make_shared<ProcessMetrics>();
  env.metrics = metrics;
  env.save_png = [](std::string_view path, std::uint64_t w, std::uint64_t h, std::uint64_t bpr,
                    std::span<const std::uint8_t> pixels) {
    sorvik_utils::images::macos::save_png(path, w, h, bpr, pixels);
  };
  return env;
}

std::unique_ptr<EncoderPort> encoder_port(sorvik_codec::encoder::Encoder encoder) {
  return std::make_unique<SessionEncoder>(std::move(encoder));
}

CaptureStarter screen_capture_starter(sorvik_orivane::SharedOrivane region, sorvik_runtime::store::GlobalState state,
                                      sorvik_screencap::capture::CapturePlatform platform) {
  // The starter keeps its own copies of the controller, state and platform, so it can serve one
  // session after another. Each call takes over the parts of the start and builds a fresh
  // environment, of which the clock and the metrics are shared.
  return [region, state, platform](CaptureStart start, const SpawnNamed& spawn) {
    Capturer capturer{std::move(start.network), std::move(start.commands), std::move(start.lost),
                      std::move(start.termination)};
    CaptureThreadInputs inputs{encoder_port(std::move(start.encoder)),
                               PixelSize{start.initial_target.width, start.initial_target.height},
                               system_environment(region, state, platform)};
    return start_capturer(std::move(capturer), std::move(inputs), start.fps_limit, spawn);
  };
}

}  // namespace sorvik_services_server::video::capturer
