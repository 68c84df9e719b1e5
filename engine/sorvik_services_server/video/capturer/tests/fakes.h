// Recording fakes of the capture thread's ports: a clock whose sleeps move it, metrics, a
// controller with scripted monitors, a frames source with a scripted sequence, frames and an
// encoder.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sorvik_services_server/video/capturer/capturer.h"

namespace capturer_test {

namespace c = sorvik_services_server::video::capturer;
namespace ch = sorvik_utils::channel;
using c::Duration;
using Instant = sorvik_services_server::video::Instant;
using LostBatch = sorvik_services_server::video::LostBatch;

// Time stands still until a test or the code under test moves it, so time-outs and retry windows
// can be crossed without real waiting. The members are mutable because the clock's interface is
// const, and the mutex keeps now_ and sleeps_ in step when calls come from more than one thread.
class FakeClock final : public c::CaptureClock {
 public:
  Instant now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Returns at once: the wait is added to now_ and noted in sleeps_. Two sleeps of 500 ms move the
  // clock by one second and leave two entries, so a test can check both the number and the length
  // of the waits.
  void sleep(Duration d) const override {
    std::lock_guard lock(mutex_);
    now_ += d;
    sleeps_.push_back(d);
  }
  // Moves time without an entry in sleeps_, so the time-outs of FakeSource are not mistaken for
  // sleeps.
  void advance(Duration d) const {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  std::vector<Duration> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }


 private:
  mutable std::mutex mutex_;
  mutable Instant now_{};
  mutable std::vector<Duration> sleeps_;
};

// Counters add up under their name, while gauges keep the values in the order they were set, so a
// test sees the history and not just the last value.
class FakeMetrics final : public c::CaptureMetrics {
 public:
  void add_counter(std::string_view name, std::uint64_t n) override { counters[std::string(name)] += n; }
  void set_gauge(std::string_view name, double value) override { gauges.emplace_back(std::string(name), value); }
  std::uint64_t counter(const std::string& name) const {
    // A lookup with find keeps this const and reads a counter that was not written yet as 0.
    auto it = counters.find(name);
    return it == counters.end() ? 0 : it->second;
  }
  std::vector<double> gauge(const std::string& name) const {
    std::vector<double> out;
    for (const auto& [n, v] : gauges) {
      if (n == name) out.push_back(v);
    }
    return out;
  }
  std::map<std::string, std::uint64_t> counters;
  std::vector<std::pair<std::string, double>> gauges;
};

// By default monitor 2 is current and 1 is the main one, both connected, so a fallback to the main
// monitor shows up as a change of `monitor`.
class FakeRegion final : public c::CaptureRegion {
 public:
  bool paused() const override {
    ++paused_checks;
    if (paused_forever) return true;
    // With paused_for at 3, three calls return true and the fourth returns false, leaving
    // paused_checks at 4. paused_forever returns earlier and leaves the countdown untouched.
    if (paused_for > 0) {
      --paused_for;
      return true;
    }
    return false;
  }
  std::uint32_t monitor_id() const override { return monitor; }
  std::pair<std::string, bool> describe_monitor() const override {
    return {"Monitor " + std::to_string(monitor), monitor == main_id};
  }
  std::uint32_t main_monitor_id() const override { return main_id; }
  std::expected<std::optional<c::KeptMonitor>, c::MonitorLookupError> find_monitor(std::uint32_t id) const override {
    // lookup_fails wins over `connected` and gives an error. Otherwise a connected id gives a
    // monitor, and an unknown id gives a success holding an empty optional, which restart()
    // answers by going to the main monitor.
    if (lookup_fails) return std::unexpected(c::MonitorLookupError{false, "invalid display"});
    if (connected.contains(id)) return c::KeptMonitor{id, nullptr};
    return std::optional<c::KeptMonitor>{};
  }
  void update_monitor(const c::KeptMonitor& kept) override {
    kept_updates.push_back(kept.id);
    monitor = kept.id;
  }
  std::expected<void, std::string> update_monitor_id(std::uint32_t id) override {
    // Recorded before the failure check, so refused attempts are counted too; `monitor` changes
    // only on success.
    id_updates.push_back(id);
    if (id_update_fails) return std::unexpected(std::string("monitor not found"));
    monitor = id;
    return {};
  }
  std::pair<c::PixelSize, c::PixelSize> trace_geometry() const override {
    // Monitor resolution first, capture size second, the order in which create_profiler unpacks
    // them.
    return {{2560, 1440}, {1920, 1080}};
  }

  mutable int paused_for = 0;
  mutable int paused_checks = 0;
  bool paused_forever = false;
  std::uint32_t monitor = 2;
  std::uint32_t main_id = 1;
  std::set<std::uint32_t> connected{1, 2};
  bool lookup_fails = false;
  bool id_update_fails = false;
  std::vector<std::uint32_t> kept_updates;
  std::vector<std::uint32_t> id_updates;
};

// A frame of the given size whose dirty rectangle starts at tile (tx, ty), filled with one value.
class FakeFrame final : public sorvik_image::FrameSubmission {
 public:
  // The pixels cover the dirty rectangle, not the whole frame: the default 64 by 64 rectangle
  // holds 64 * 64 * 4 = 16384 bytes, whatever w and h are.
  FakeFrame(std::uint64_t w, std::uint64_t h, sorvik_image::SubmittedRect rect = {0, 0, 64, 64}, std::uint8_t fill = 7)
      : w_(w), h_(h), rect_(rect), pixels_(rect.width * rect.height * 4, fill) {}
  std::vector<std::uint32_t> frame_tiles() const override { return {1}; }
  sorvik_image::PaddedPixelsBuffer<sorvik_image::Bgra8Format> data() const override {
    return {pixels_, rect_.width, rect_.height, rect_.width * 4};
  }
  std::uint64_t target_width() const override { return w_; }
  std::uint64_t target_height() const override { return h_; }
  std::uint64_t bytes_per_pixel() const override { return 4; }
  // Follows the rectangle and not the target width: a 64 pixel wide rectangle gives 256 even in a
  // 1920 pixel wide frame.
  std::uint64_t bytes_per_row() const override { return rect_.width * 4; }
  sorvik_image::SubmittedRect dirty_rect() const override { return rect_; }

 private:
  std::uint64_t w_, h_;
  sorvik_image::SubmittedRect rect_;
  std::vector<std::uint8_t> pixels_;
};

inline c::FrameEvent frame(std::uint64_t w, std::uint64_t h, std::optional<c::Profile> profile = std::nullopt) {
  return c::CapturedFrame{std::make_unique<FakeFrame>(w, h), profile};
}
inline c::FrameEvent not_available() {
  return c::ScreenCaptureError{sorvik_screencap::screen_capture_error::FrameNotAvailable{}};
}
// The error kind that makes create_screen_capturer try the main monitor; begin_error() is handed
// back to the caller without that second attempt.
inline c::ScreenCaptureError gpu_error() {
  return c::ScreenCaptureError{sorvik_screencap::screen_capture_error::GpuNotSupported{}};
}
inline c::ScreenCaptureError begin_error() {
  return c::ScreenCaptureError{sorvik_screencap::screen_capture_error::SessionFailedToBegin{}};
}

// One step of a source's script: runs before the item is handed out (to move the clock or send a
// command), then yields the item.
struct Step {
  // May be null, unlike `item`, which recv_for calls without a check.
  std::function<void()> before;
  std::function<c::FrameEvent()> item;
};

// Hands out its script, then times out; `on_empty` runs at the first time-out (by default it sends
// Stop, so a test thread ends once its script is played).
class FakeSource final : public c::FrameSource {
 public:
  FakeSource(std::deque<Step> script, std::shared_ptr<FakeClock> clock, std::function<void()> on_empty)
      : script_(std::move(script)), clock_(std::move(clock)), on_empty_(std::move(on_empty)) {}
  c::FrameEvent recv_for(Duration timeout) override {
    if (!script_.empty()) {
      // The step leaves the script before its callbacks run, so a callback sees the script without
      // it. `before` goes first so that a clock move or a command is in place by the time the item
      // is returned.
      auto step = std::move(script_.front());
      script_.pop_front();
      if (step.before) step.before();
      return step.item();
    }
    // The exchange clears on_empty_ before the call, so it runs once; later time-outs just move
    // the clock by the full timeout.
    if (on_empty_) std::exchange(on_empty_, nullptr)();
    clock_->advance(timeout);
    return c::FrameWaitTimedOut{};
  }

 private:
  std::deque<Step> script_;
  std::shared_ptr<FakeClock> clock_;
  std::function<void()> on_empty_;
};

// Held by shared pointer in both the rig and the encoder, so the results stay readable after the
// encoder itself is destroyed.
struct EncoderRecord {
  std::vector<c::PixelSize> submitted;
  std::vector<sorvik_codec::frame::FrameFormat> formats;
  std::vector<std::vector<std::uint32_t>> lost;
  int pulses = 0;
  std::deque<std::expected<void, c::EncoderError>> results;
  std::vector<std::string> calls;  // "submit", "pulse" and "lost" in the order they came
};

class FakeEncoder final : public c::EncoderPort {
 public:
  explicit FakeEncoder(std::shared_ptr<EncoderRecord> record) : record_(std::move(record)) {}
  std::expected<void, c::EncoderError> submit(std::unique_ptr<sorvik_image::FrameSubmission> f) override {
    record_->submitted.push_back({f->target_width(), f->target_height()});
    record_->calls.emplace_back("submit");
    // Submits succeed unless results are scripted. With one error queued, the first submit fails
    // and the second succeeds, and both are in `submitted` because recording comes first.
    if (record_->results.empty()) return {};
    auto r = record_->results.front();
    record_->results.pop_front();
    return r;
  }
  void update_frame_size(const sorvik_codec::frame::FrameFormat& format) override {
    // Kept out of `calls`, so that list does not show where a size change fell between submits.
    record_->formats.push_back(format);
  }
  void analysis_pulse() override {
    ++record_->pulses;
    record_->calls.emplace_back("pulse");
  }
  void notify_lost_tiles(std::span<const std::uint32_t> ids) override {
    record_->lost.emplace_back(ids.begin(), ids.end());
    record_->calls.emplace_back("lost");
  }

 private:
  std::shared_ptr<EncoderRecord> record_;
};

struct PngCall {
  std::string path;
  std::uint64_t width, height, bytes_per_row;
  std::vector<std::uint8_t> pixels;
};

// Everything one thread run needs: the ports, the channels' other ends and the records.
struct Rig {
  // The member initializers have already built the clock, metrics, region and encoder record when
  // this body runs. The lambdas below capture `this`, so a Rig has to stay at its address while
  // `env` is in use.
  Rig() {
    auto [cmd_tx, cmd_rx] = ch::unbounded<c::CapturerCommand>();
    auto [lost_tx_, lost_rx] = ch::unbounded<LostBatch>();
    auto [net_tx, net_rx] = ch::unbounded<sorvik_services_shared::SocketSendEvent>();
    commands = cmd_tx;
    lost_tx = lost_tx_;
    network_out = net_rx;
    capturer = c::Capturer{net_tx, cmd_rx, lost_rx, std::make_shared<std::atomic<bool>>(false)};
    env.region = region;
    env.clock = clock;
    env.metrics = metrics;
    // The pixels are copied because log_capture passes a view of a local buffer that is gone once
    // it returns.
    env.save_png = [this](std::string_view path, std::uint64_t w, std::uint64_t h, std::uint64_t bpr,
                          std::span<const std::uint8_t> px) {
      pngs.push_back({std::string(path), w, h, bpr, {px.begin(), px.end()}});
    };
    env.make_capturer = [this]() -> std::expected<std::unique_ptr<c::FrameSource>, c::ScreenCaptureError> {
      // Counts attempts, failed ones included. Queued errors go first, then always_fail, then the
      // scripts: with two errors and one script, the third call plays the script and creations
      // ends at 3.
      ++creations;
      if (!creation_errors.empty()) {
        auto e = creation_errors.front();
        creation_errors.pop_front();
        return std::unexpected(e);
      }
      if (always_fail) return std::unexpected(begin_error());
      // With no script left the source starts empty, so its first wait times out and sends Stop,
      // which keeps a run from waiting forever.
      std::deque<Step> script;
      if (!scripts.empty()) {
        script = std::move(scripts.front());
        scripts.pop_front();
      }
      // A script that ends in a closed channel is followed by the next capturer's.
      return std::make_unique<FakeSource>(std::move(script), clock, [this] { stop(); });
    };
  }
  void stop() { commands.send(c::CapturerCommand{c::CapturerCommand::Stop{}}); }
  void run(float fps = 60.0f, c::PixelSize initial = {1920, 1080}) {
    c::run_capture_thread(capturer, c::CaptureThreadInputs{std::make_unique<FakeEncoder>(encoder), initial, env},
                          fps);
  }
  // Counts by emptying the channel, so a second call returns 0 unless something was sent in
  // between. It counts whatever was sent, without looking at the kind of event.
  std::size_t handshakes() const {
    std::size_t n = 0;
    while (network_out.try_recv()) ++n;
    return n;
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeMetrics> metrics = std::make_shared<FakeMetrics>();
  std::shared_ptr<FakeRegion> region = std::make_shared<FakeRegion>();
  std::shared_ptr<EncoderRecord> encoder = std::make_shared<EncoderRecord>();
  std::deque<c::ScreenCaptureError> creation_errors;
  std::deque<std::deque<Step>> scripts;
  bool always_fail = false;
  int creations = 0;
  std::vector<PngCall> pngs;
  c::CaptureEnvironment env;
  c::Capturer capturer;
  ch::Sender<c::CapturerCommand> commands;
  ch::Sender<LostBatch> lost_tx;
  ch::Receiver<sorvik_services_shared::SocketSendEvent> network_out;
};

inline Step item(std::function<c::FrameEvent()> f, std::function<void()> before = nullptr) {
  return Step{std::move(before), std::move(f)};
}

}  // namespace capturer_test
