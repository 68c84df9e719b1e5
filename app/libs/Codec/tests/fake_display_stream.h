// A display stream for the video service's tests: it agrees the requested size
// (scale 2 when asked above 1) and, when made pumping, "captures" by submitting
// a small changing frame to its encoder every 200 µs while it has one, under
// the lock that setEncoder takes, as the real stream does. Also
// display-reconfiguration events that only keep their callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/Codec/qx_video_display_stream.h"
#include "platform/coregraphics/display_reconfiguration.h"
#include "sorvik/qxcodec.h"

namespace app::codec::testing {

using framework::foundation::QXDisplaySize;

class FakeDisplayStream final : public QXVideoDisplayStream {
 public:
  explicit FakeDisplayStream(bool pump) {
    // The thread starts in the constructor body, once the members it reads are initialized;
    // without `pump` the jthread stays empty and nothing is submitted.
    if (pump) pumpThread_ = std::jthread([this](std::stop_token stop) { pumpFrames(stop); });
  }
  QXDisplaySize configure(const QXDisplaySize& requested, const std::optional<platform::coregraphics::NSScreen>&,
                          const framework::foundation::CGRect&, const std::string&) override {
    const std::lock_guard guard(lock_);
    lastRequested = requested;
    // Every scale above 1 becomes 2: a request at 1.5 is agreed at 2, one at 1 stays 1. The pump
    // takes its frame size from this result's native size.
    agreed_ = framework::foundation::QXDisplaySizeMake(requested.size.width, requested.size.height,
                                                       requested.scale > 1 ? 2.0f : 1.0f);
    return agreed_;
  }
  bool start() override {
    const std::lock_guard guard(lock_);
    ++starts;
    // Feeds isActive() alone: the pump goes by the encoder and the agreed size, so it can submit
    // before start() and after stop().
    active_ = true;
    return true;
  }
  void stop() override {
    const std::lock_guard guard(lock_);
    active_ = false;
  }
  void pause() override {}
  void resume() override {}
  bool isActive() const override {
    const std::lock_guard guard(lock_);
    return active_;
  }
  void setEncoder(Encoder* encoder) override {
    // Waits for a submission under way, so once a call with null returns, the pump no longer uses
    // the former encoder and its owner can release it.
    const std::lock_guard guard(lock_);
    encoder_ = encoder;
  }
  void setUseColorSync(bool) override {}
  std::string description() const override { return "<FakeDisplayStream>"; }

  QXDisplaySize requested() const {
    const std::lock_guard guard(lock_);
    return lastRequested;
  }
  int startCount() const {
    const std::lock_guard guard(lock_);
    return starts;
  }

 private:
  void pumpFrames(const std::stop_token& stop) {
    std::uint8_t seed = 0;
    while (!stop.stop_requested()) {
      {
        const std::lock_guard guard(lock_);
        const std::uint64_t w = agreed_.nativeSize.width, h = agreed_.nativeSize.height;
        if (encoder_ != nullptr && w > 0 && h > 0) {
          const FrameFormat format = qxcodec_frame_format_new(w, h, false);
          std::vector<std::uint8_t> pixels(format.bytes_per_row * h, ++seed);
          // Tiles of 64 pixels, rounded up so that a partial one counts: 1920 by 1080 gives 30
          // columns and (1080 + 63) / 64 = 17 rows, hence 510 dirty entries.
          const auto columns = static_cast<std::uint32_t>((w + 63) / 64),
                     rows = static_cast<std::uint32_t>((h + 63) / 64);
          const std::vector<std::uint32_t> dirty(columns * rows, 1);
          qxcodec_encoder_submit_frame_from_subrect(encoder_, pixels.data(), &format, columns, rows, dirty.data(), 0, 0,
                                                    w, h, nullptr);
        }
      }
      // Slept with the lock released, which leaves configure() and setEncoder() room to get in
      // between frames.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  mutable std::mutex lock_;
  bool active_ = false;
  Encoder* encoder_ = nullptr;
  QXDisplaySize lastRequested{};
  QXDisplaySize agreed_{};
  int starts = 0;
  // Declared last so that it is destroyed first: its destructor requests the stop and joins while
  // the lock and sizes the thread uses still exist.
  std::jthread pumpThread_;
};

class NoEvents final : public platform::coregraphics::ReconfigurationEvents {
 public:
  platform::coregraphics::ReconfigurationRegistration register_callback(
      platform::coregraphics::ReconfigurationCallback callback) override {
    this->callback = std::move(callback);
    // The registration's function is empty, so letting the registration go leaves the callback in
    // place for a test to call.
    return platform::coregraphics::ReconfigurationRegistration([] {});
  }
  platform::coregraphics::ReconfigurationCallback callback;
};

}  // namespace app::codec::testing
