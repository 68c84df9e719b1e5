/*
 * Runs the capture's worker thread: a port taken from the input becomes a surface, then a texture,
 * then a diff against the engine's reference frame, and a changed frame goes out as a FrameUpdate.
 * A frame that fails is logged and skipped, while a closed input, a lost consumer or an engine
 * that cannot be made ends the thread. The abort signal is watched at the three places where the
 * thread can park: the select, the engine's own waits and the polling send. Running holds the
 * signal's sender and the thread handle, and has to release the first before it joins the second.
 */
#include "sorvik_image_processing/processor/img_processor.h"

#include <chrono>
#include <optional>
#include <system_error>
#include <variant>

#include "sorvik_image_processing/gpu/compute_engine.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace sorvik_image_processing {

namespace {

using namespace std::chrono_literals;
using sorvik_screencap::io_surface::IoSurfaceMachPort;
using sorvik_screencap::io_surface::IoSurfaceRef;
namespace io_surface = sorvik_screencap::io_surface;
namespace channel = sorvik_utils::channel;

constexpr std::string_view kTarget = "sorvik_image_processing::processor";
// How often a send that waits for room looks whether the processor was released.
constexpr auto kSendAbortPoll = 10ms;

// Everything the thread owns. Released in reverse order when the thread ends: the abort signal,
// the frames output (closing the channel), the frames input.
class Task {
 public:
  Task(FramesInput input, FramesSender output, pool::AbortSignal abort, std::uint64_t width, std::uint64_t height,
       std::shared_ptr<platform::metal::Instance> instance)
      : input_(std::move(input)),
        output_(std::move(output)),
        abort_(std::move(abort)),
        width_(width),
        height_(height),
        instance_(std::move(instance)) {}

  void run() {
    auto engine = gpu::ComputeEngine::with_target_size(*instance_, width_, height_);
    if (!engine) {
      sorvik_utils::log::error(kTarget, "failed to create compute engine: {}, screen capture giving up...",
                               engine.error().message());
      return;
    }
    // Without this, a thread waiting inside the engine for a buffer that the consumer still holds
    // would not notice the abort, and the join in ~Running would hang.
    engine->abort_waits_on(abort_);
    if (process(*engine)) sorvik_utils::log::info(kTarget, "exiting img processing task");
  }

 private:
  enum class Next { Port, Closed, Aborted };

  // False when aborted: the thread then ends without a word.
  bool process(gpu::ComputeEngine& engine) {
    std::optional<IoSurfaceMachPort> port;
    Next next = Next::Port;
    // The two handlers are registered once and serve every turn of the loop. They write to port
    // and next by reference, so both are declared before the select.
    channel::Select wait;
    wait.recv(input_, [&](std::expected<IoSurfaceMachPort, channel::RecvError> item) {
      if (item) {
        port.emplace(std::move(*item));
        next = Next::Port;
      } else {
        next = Next::Closed;
      }
    });
    wait.recv(abort_, [&](std::expected<std::monostate, channel::RecvError>) { next = Next::Aborted; });

    while (true) {
      // Gives the last capture's port back before parking; otherwise it would be held until the
      // next capture arrives, however long that takes.
      port.reset();
      wait.wait();
      // The signal is polled as well as next, because with both channels ready the select may have
      // run the input's handler. Abort is also tested before Closed, so a release that coincides
      // with a closed ring stays silent.
      if (next == Next::Aborted || aborted()) return false;
      if (next == Next::Closed) return true;

      gpu::RunningProfile profile;
      auto surface = IoSurfaceRef::from_port(*port);
      if (!surface) {
        sorvik_utils::log::error(kTarget, "failed to retrieve IoSurfaceRef from its mach port: {}, skipping frame update...",
                                 surface.error().message());
        continue;
      }
      auto texture = engine.create_texture_from_resource(std::move(*surface), io_surface::TextureFormat::Rgba8Uint,
                                                         std::uint32_t{io_surface::kCopySrc | io_surface::kTextureBinding});
      gpu::FrameStep step = engine.run_diff_kernel(std::move(texture), profile);
      // The engine may have returned just because the abort cut its wait short. Testing this
      // before the error keeps a normal release from being logged as a failed diff.
      if (aborted()) return false;
      if (auto* error = std::get_if<gpu::pipeline::Error>(&step)) {
        // Also a surface of another size than the target: the engine refuses it unread.
        sorvik_utils::log::error(kTarget, "failed to diff frame: {}, skipping it...", error->message());
        continue;
      }
      auto* diff = std::get_if<gpu::Diff>(&step);
      if (diff == nullptr) continue;  // nothing changed
      FramesResult item{FrameUpdate::make(std::move(*diff), width_, height_, profile)};
      switch (send(std::move(item))) {
        case Sent::Delivered:
          break;
        // Returning true makes run add its exit line after this error.
        case Sent::Disconnected:
          sorvik_utils::log::error(kTarget, "frame updates tx became disconnected, stopping processing frames...");
          return true;
        case Sent::Aborted:
          return false;
      }
    }
  }

  enum class Sent { Delivered, Disconnected, Aborted };

  // Retries in slices of kSendAbortPoll, so a full channel delays the reaction to an abort by
  // about 10 ms at most. A timed-out send hands the item back inside its error, and it must be put
  // into pending again before the next try. On abort the undelivered update is dropped.
  Sent send(FramesResult item) {
    std::optional<FramesResult> pending(std::move(item));
    while (true) {
      auto sent = output_.send_timeout(std::move(*pending), kSendAbortPoll);
      if (sent) return Sent::Delivered;
      if (sent.error().is_disconnected()) return Sent::Disconnected;
      if (aborted()) return Sent::Aborted;
      pending.emplace(std::move(sent.error().value));
    }
  }

  // A message and a lost sender both count as the signal; an empty channel does not. ~Running uses
  // the lost sender, a state that lasts, so repeated calls keep answering true.
  bool aborted() const {
    auto signal = abort_.try_recv();
    return signal || signal.error() == channel::TryRecvError::Disconnected;
  }

  FramesInput input_;
  FramesSender output_;
  pool::AbortSignal abort_;
  std::uint64_t width_, height_;
  std::shared_ptr<platform::metal::Instance> instance_;
};

}  // namespace

struct ImgProcessor::Running {
  channel::Sender<std::monostate> abort;
  sorvik_utils::thread::JoinHandle<void> thread;

  ~Running() {
    abort = {};  // releasing the only sender fires the signal
    // Not joinable when make failed to start the thread and drops this object on its error path.
    if (thread.joinable()) (void)thread.join();
  }
};

ImgProcessor::ImgProcessor(std::unique_ptr<Running> running) : running_(std::move(running)) {}
// Defined here because unique_ptr needs the complete Running to destroy it. Assigning over a live
// processor aborts and joins the old thread before the call returns.
ImgProcessor::ImgProcessor(ImgProcessor&&) noexcept = default;
ImgProcessor& ImgProcessor::operator=(ImgProcessor&&) noexcept = default;
ImgProcessor::~ImgProcessor() = default;

std::expected<ImgProcessor, sorvik_screencap::OSCaptureError> ImgProcessor::make(
    FramesInput input, FramesSender output, std::uint64_t target_width, std::uint64_t target_height,
    std::shared_ptr<platform::metal::Instance> instance) {
  if (!instance) instance = platform::metal::system_instance();
  auto [abort_tx, abort_rx] = channel::bounded<std::monostate>(1);
  auto running = std::make_unique<Running>();
  running->abort = std::move(abort_tx);
  auto task = std::make_shared<Task>(std::move(input), std::move(output), std::move(abort_rx), target_width,
                                     target_height, std::move(instance));
  try {
    running->thread = sorvik_utils::thread::spawn_named(kProcessorThreadName, [task = std::move(task)]() mutable {
      task->run();
      // Lets go of the task on its own thread as soon as run returns, which closes the frames
      // channel and the ring's receiving end without waiting for the callable itself to be
      // destroyed.
      task.reset();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(sorvik_screencap::OSCaptureError{sorvik_screencap::os_capture_error::FatalError{e.what()}});
  }
  return ImgProcessor(std::move(running));
}

}  // namespace sorvik_image_processing
