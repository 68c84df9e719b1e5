// The display stream's C interface (include/sorvik/display_stream.h) over QXDisplayStream, bound
// to the exported codec functions. The handle's lock serialises callers; exceptions end here.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/GPU/exported_encoder_functions.h"
#include "framework/GPU/qx_display_stream.h"
#include "sorvik/display_stream.h"
#include "sorvik_utils/log.h"

// The object behind the C handle: one stream with the mutex that guards it. The lock is mutable
// because sorvik_display_stream_is_active() takes a const handle and must still lock it.
struct sorvik_display_stream {
  explicit sorvik_display_stream(framework::gpu::DisplayStreamServices services) : stream(std::move(services)) {}
  mutable std::mutex lock;
  framework::gpu::QXDisplayStream stream;
};

namespace {
namespace log = sorvik_utils::log;
constexpr std::string_view kTarget = "framework::gpu::display_stream_exports";

// Runs `body` under the handle's lock and answers its result, or `fallback` when the handle is
// null or the body throws. R is deduced from `fallback`, so the body's result must convert to that
// type; the calls without a result pass 0 and return 0 for this reason. The mutex is not
// recursive: a body must not call another of these functions on the same handle.
template <typename F, typename R>
R guarded(const char* function, const sorvik_display_stream* stream, R fallback, F&& body) {
  // This has to come before the lock, which lives inside the handle.
  if (stream == nullptr) {
    log::warn(kTarget, "display stream pointer passed to {}() is null!", function);
    return fallback;
  }
  try {
    // The guard is inside the try block, so a throwing body has released the lock before the
    // handlers log.
    std::lock_guard lock(stream->lock);
    return body();
  } catch (const std::exception& e) {
    log::error(kTarget, "{}() failed: {}", function, e.what());
  } catch (...) {
    log::error(kTarget, "{}() failed", function);
  }
  return fallback;
}

platform::coregraphics::Rect toRect(const sorvik_display_rect_t& r) { return {r.x, r.y, r.width, r.height}; }
}  // namespace

// The caller owns the handle and gives it back through sorvik_display_stream_free(). A standard
// exception during set-up, such as a failed allocation, is logged and answered with null, which
// the other functions accept and treat as a failed call.
extern "C" SORVIK_EXPORT sorvik_display_stream_t* sorvik_display_stream_new(void) {
  try {
    return new sorvik_display_stream(
        framework::gpu::systemDisplayStreamServices(std::make_shared<framework::gpu::ExportedEncoderFunctions>()));
  } catch (const std::exception& e) {
    log::error(kTarget, "sorvik_display_stream_new() failed: {}", e.what());
    return nullptr;
  }
}

// Takes no lock, because the mutex is destroyed with the handle: no other call on it may be
// running or come later. Null is allowed, as deleting null does nothing.
extern "C" SORVIK_EXPORT void sorvik_display_stream_free(sorvik_display_stream_t* stream) {
  try {
    delete stream;
  } catch (...) {
    log::error(kTarget, "sorvik_display_stream_free() failed");
  }
}

// Converts the C arguments, lets the stream agree on a size and converts that back. An all-zero
// size is the answer to a null handle, a null `requested` or an exception.
extern "C" SORVIK_EXPORT sorvik_display_size_t sorvik_display_stream_configure(sorvik_display_stream_t* stream,
                                                                               const sorvik_display_size_t* requested,
                                                                               const sorvik_display_screen_t* screen,
                                                                               sorvik_display_rect_t source_rect,
                                                                               const char* logger_path) {
  const sorvik_display_size_t zero{};
  // Checked apart from the handle, since guarded() tests only the stream and the body dereferences
  // `requested`.
  if (requested == nullptr) {
    log::warn(kTarget, "requested size pointer passed to sorvik_display_stream_configure() is null!");
    return zero;
  }
  return guarded("sorvik_display_stream_configure", stream, zero, [&] {
    framework::gpu::QXDisplaySize want;
    want.size = {requested->width, requested->height};
    want.nativeSize = {requested->pixel_width, requested->pixel_height};
    want.scale = requested->scale;
    std::optional<platform::coregraphics::DisplayScreen> on;
    // A null screen stays an empty optional, so the stream can tell "no screen given" from a
    // screen whose fields are zero.
    if (screen != nullptr) on = platform::coregraphics::DisplayScreen{screen->display_id, toRect(screen->frame),
                                                                        screen->backing_scale_factor};
    // A null path becomes an empty string, as a string type must not be built from a null pointer.
    const auto agreed = stream->stream.configureWithRequestedDisplaySize(want, on, toRect(source_rect),
                                                                         logger_path != nullptr ? logger_path : "");
    return sorvik_display_size_t{agreed.size.width, agreed.size.height, agreed.nativeSize.width,
                                 agreed.nativeSize.height, agreed.scale};
  });
}

// False covers a null handle, an exception and the stream's own false alike; only the first two
// are logged here.
extern "C" SORVIK_EXPORT bool sorvik_display_stream_start(sorvik_display_stream_t* stream) {
  return guarded("sorvik_display_stream_start", stream, false, [&] { return stream->stream.start(); });
}

// The lock is held until the stream's stop() returns, so other calls on this handle wait that
// long.
extern "C" SORVIK_EXPORT void sorvik_display_stream_stop(sorvik_display_stream_t* stream) {
  guarded("sorvik_display_stream_stop", stream, 0, [&] {
    stream->stream.stop();
    return 0;
  });
}

extern "C" SORVIK_EXPORT void sorvik_display_stream_pause(sorvik_display_stream_t* stream) {
  guarded("sorvik_display_stream_pause", stream, 0, [&] {
    stream->stream.pause();
    return 0;
  });
}

extern "C" SORVIK_EXPORT void sorvik_display_stream_resume(sorvik_display_stream_t* stream) {
  guarded("sorvik_display_stream_resume", stream, 0, [&] {
    stream->stream.resume();
    return 0;
  });
}

extern "C" SORVIK_EXPORT bool sorvik_display_stream_is_active(const sorvik_display_stream_t* stream) {
  return guarded("sorvik_display_stream_is_active", stream, false, [&] { return stream->stream.isActive(); });
}

// The pointer is handed on unchecked, null included. Ownership stays with the caller, as the
// stream only borrows the encoder.
extern "C" SORVIK_EXPORT void sorvik_display_stream_set_encoder(sorvik_display_stream_t* stream, Encoder* encoder) {
  guarded("sorvik_display_stream_set_encoder", stream, 0, [&] {
    stream->stream.setEncoder(encoder);
    return 0;
  });
}

extern "C" SORVIK_EXPORT void sorvik_display_stream_set_use_color_sync(sorvik_display_stream_t* stream,
                                                                       bool use_color_sync) {
  guarded("sorvik_display_stream_set_use_color_sync", stream, 0,
          [&] {
    stream->stream.setUseColorSync(use_color_sync);
    return 0;
  });
}
