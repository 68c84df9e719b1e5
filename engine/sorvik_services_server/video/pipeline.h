// The capture pipeline that the client's start message builds (an encoder, the network meter and
// the capture thread), as the service itself sees it: the capture thread's commands, the frame
// format of a capture size, and the ports through which the pipeline starts its two threads. The
// capture thread's body lives in video/capturer; the service reaches it only through
// `CaptureStarter`, so that the service's own tests run without a screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "sorvik_codec/encoder/encoder.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_net/session/session.h"
#include "sorvik_services_server/video/integrated_meter/integrated_meter.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/display.h"
#include "sorvik_utils/thread_spawner.h"

namespace sorvik_services_server::video {

using sorvik_net::session::EventSender;
using sorvik_net::session::LostBatch;
using TerminationFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::string_view kCapturerThreadName = "Video Service: Capturer";

struct CapturerCommand {
  struct Stop {};
  struct PrintNextCapture {
    std::string path;
  };
  std::variant<Stop, PrintNextCapture> value;
};

// 4 bytes a pixel, rows of 4 × width rounded up to a multiple of 256 bytes, rows aligned.
sorvik_codec::frame::FrameFormat capture_frame_format(std::uint64_t width, std::uint64_t height);

using sorvik_utils::thread::SpawnNamed;

// What the capture thread is handed to own.
struct CaptureStart {
  sorvik_codec::encoder::Encoder encoder;
  EventSender network;  // the session's stream path, for the handshake of a size change
  sorvik_utils::channel::Receiver<CapturerCommand> commands;
  sorvik_utils::channel::Receiver<LostBatch> lost;
  TerminationFlag termination;
  sorvik_utils::display::DisplaySize initial_target;  // the capture size the encoder was built for
  float fps_limit = 0.0f;
};

// Starts "Video Service: Capturer" through `spawn` and returns its handle at once; the thread
// reaches the screen and the region controller through what the starter was made with. Throws
// what `spawn` throws, and std::invalid_argument for a frame-rate limit that is not positive and
// finite; the start is then consumed and nothing runs.
using CaptureStarter = std::function<sorvik_utils::thread::JoinHandle<void>(CaptureStart, const SpawnNamed&)>;

// What building a pipeline takes from outside, shared by the handshaking states of one service.
struct PipelineEnvironment {
  CaptureStarter start_capturer;  // none: a service without a screen, whose starts are refused
  integrated_meter::MeterOptions meter;
  SpawnNamed spawn;  // for the meter thread and the capture thread
};

}  // namespace sorvik_services_server::video
