// The capture-and-encode thread "Video Service: Capturer" of a started video service: it creates the
// screen capturer (falling back to the primary display), hands every processed capture to the
// encoder, tells the encoder and the client about size changes, forwards loss reports as lost
// tiles, pulses the encoder while the screen is still, records statistics and restarts capture
// after a failure. It reaches the outside only through the ports below: the real ones come from
// system.cpp, tests hand in recording fakes. One thread owns everything here.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "sorvik_codec/encoder/encoder.h"
#include "sorvik_codec/encoder/encoder_error.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_image/frame_submission.h"
#include "sorvik_image_processing/gpu/profiling.h"
#include "sorvik_orivane/shared.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_screencap/capture/capture_platform.h"
#include "sorvik_screencap/error/error.h"
#include "sorvik_services_server/video/service_state.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_services_server::video::capturer {

using Duration = std::chrono::steady_clock::duration;
using sorvik_codec::encoder::EncoderError;
using sorvik_image_processing::gpu::Profile;
using sorvik_screencap::ScreenCaptureError;

inline constexpr std::string_view kThreadName = kCapturerThreadName;
inline constexpr std::string_view kTarget = "sorvik_services_server::video::capturer";

inline constexpr std::chrono::milliseconds kPausedWait{500};
inline constexpr std::chrono::seconds kCreationRetryWait{2};
inline constexpr int kCreationAttempts = 3;
inline constexpr std::chrono::seconds kStatisticsWindow{5};
// A capturer that never delivers must not keep a Stop waiting: the frame wait ends after this and
// the next pass reads the commands.
inline constexpr std::chrono::milliseconds kFrameWait{100};
inline constexpr std::chrono::milliseconds kPulsePeriod{16};
inline constexpr std::chrono::seconds kRestartRetryDuration{10};
inline constexpr std::chrono::milliseconds kRestartRetryInterval{16};
inline constexpr std::size_t kProfileRing = 1024;

using video::CapturerCommand;

// Sleeps and instants of the thread.
class CaptureClock {
 public:
  virtual ~CaptureClock() = default;
  virtual Instant now() const = 0;
  virtual void sleep(Duration d) const = 0;
};

// Counters raised by whole numbers and gauges set to a value, by name.
class CaptureMetrics {
 public:
  virtual ~CaptureMetrics() = default;
  virtual void add_counter(std::string_view name, std::uint64_t n) = 0;
  virtual void set_gauge(std::string_view name, double value) = 0;
};

// One processed capture: what the encoder reads, and the processing profile if it carries one.
struct CapturedFrame {
  std::unique_ptr<sorvik_image::FrameSubmission> submission;
  std::optional<Profile> profile;
};

struct FramesClosed {};
struct FrameWaitTimedOut {};
using FrameEvent = std::variant<CapturedFrame, ScreenCaptureError, FramesClosed, FrameWaitTimedOut>;

// A running screen capturer together with its frames receiver; releasing it stops capture and
// discards what is queued.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual FrameEvent recv_for(Duration timeout) = 0;
};

// The calls the thread makes on the session's encoder.
class EncoderPort {
 public:
  virtual ~EncoderPort() = default;
  // Consumes the frame; its buffers go back to the capturer's pool.
  virtual std::expected<void, EncoderError> submit(std::unique_ptr<sorvik_image::FrameSubmission> frame) = 0;
  virtual void update_frame_size(const sorvik_codec::frame::FrameFormat& format) = 0;
  virtual void analysis_pulse() = 0;
  virtual void notify_lost_tiles(std::span<const std::uint32_t> message_ids) = 0;
};

// A monitor found among the connected ones, to point the controller at as it is.
struct KeptMonitor {
  std::uint32_t id = 0;
  std::shared_ptr<const void> monitor;  // the platform's record; absent in fakes
};
struct MonitorLookupError {
  bool not_found = false;
  std::string text;
};

struct PixelSize {
  std::uint64_t width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};

// The capture-region controller and the monitors, as the thread uses them. Each call takes the
// controller lock for itself alone; a poisoned lock throws its failure text, which ends the thread.
class CaptureRegion {
 public:
  virtual ~CaptureRegion() = default;
  virtual bool paused() const = 0;
  virtual std::uint32_t monitor_id() const = 0;
  // The current monitor's display form, and whether it is the main monitor.
  virtual std::pair<std::string, bool> describe_monitor() const = 0;
  virtual std::uint32_t main_monitor_id() const = 0;
  // The connected monitor with this id; none when no connected monitor has it.
  virtual std::expected<std::optional<KeptMonitor>, MonitorLookupError> find_monitor(std::uint32_t id) const = 0;
  virtual void update_monitor(const KeptMonitor& monitor) = 0;
  // The error's display text on failure; nothing changes then.
  virtual std::expected<void, std::string> update_monitor_id(std::uint32_t id) = 0;
  // The current monitor's pixel resolution and the capture size.
  virtual std::pair<PixelSize, PixelSize> trace_geometry() const = 0;
};

using PngWriter = std::function<void(std::string_view path, std::uint64_t width, std::uint64_t height,
                                     std::uint64_t bytes_per_row, std::span<const std::uint8_t> pixels)>;

struct CaptureEnvironment {
  std::shared_ptr<CaptureRegion> region;
  // A new screen capturer for the controller's display and region.
  std::function<std::expected<std::unique_ptr<FrameSource>, ScreenCaptureError>()> make_capturer;
  std::shared_ptr<const CaptureClock> clock;
  std::shared_ptr<CaptureMetrics> metrics;
  PngWriter save_png;
};

// What the video service keeps on its side: the channels' receiving ends and the flag.
struct Capturer {
  EventSender network;
  sorvik_utils::channel::Receiver<CapturerCommand> commands;
  sorvik_utils::channel::Receiver<LostBatch> lost;
  TerminationFlag termination;
};

struct CaptureThreadInputs {
  std::unique_ptr<EncoderPort> encoder;
  PixelSize initial_target;
  CaptureEnvironment environment;
};

// 1 ÷ limit seconds; none for a limit that is not positive and finite.
std::optional<Duration> frame_limit_duration(float fps_limit);

// The thread's body, on the calling thread. Throws std::invalid_argument for a frame-rate limit
// that is not positive and finite, and the failure text of a poisoned controller lock.
void run_capture_thread(Capturer capturer, CaptureThreadInputs inputs, float fps_limit);

// Spawns "Video Service: Capturer" running `run_capture_thread` and returns at once; the limit is
// checked before the thread starts. `spawn` starts it (none: spawn_named); what it throws is passed
// on and nothing runs.
sorvik_utils::thread::JoinHandle<void> start_capturer(Capturer capturer, CaptureThreadInputs inputs, float fps_limit,
                                                      const SpawnNamed& spawn = {});

// The real ports: the shared controller, ScreenCapturer on the platform's displays, the steady
// clock, the process's metrics and the PNG writer.
CaptureEnvironment system_environment(
    sorvik_orivane::SharedOrivane region, sorvik_runtime::store::GlobalState state,
    sorvik_screencap::capture::CapturePlatform platform = sorvik_screencap::capture::CapturePlatform::system());
std::unique_ptr<EncoderPort> encoder_port(sorvik_codec::encoder::Encoder encoder);
// The video service's capture starter over the real ports of `system_environment`.
CaptureStarter screen_capture_starter(
    sorvik_orivane::SharedOrivane region, sorvik_runtime::store::GlobalState state,
    sorvik_screencap::capture::CapturePlatform platform = sorvik_screencap::capture::CapturePlatform::system());
std::shared_ptr<const CaptureClock> steady_capture_clock();

}  // namespace sorvik_services_server::video::capturer
