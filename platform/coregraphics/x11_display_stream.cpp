// Display streams on X11: one thread per stream grabs the display's source rectangle with MIT-SHM
// when XDamage reports a change inside it (at most once per refresh), composites the XFixes cursor image
// when asked, scales to the output size with libswscale (bilinear) when the sizes differ, and
// hands the result in one of `queue_depth` reusable frame buffers to the handler.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/coregraphics/display_stream.h"
#include "platform/coregraphics/opaque_copy.h"
#include "platform/coregraphics/stream_grab.h"
#include "platform/coregraphics/xrandr_display_list.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace platform::coregraphics {

namespace {

using iosurface::FrameBuffer;
using Clock = std::chrono::steady_clock;
constexpr const char* kTarget = "platform::coregraphics::display_stream";
constexpr std::chrono::milliseconds kUndamagedRecheck{1000};

class X11DisplayStream final : public DisplayStream {
 public:
  X11DisplayStream(std::string display_name, const DisplayStreamConfig& config, FrameHandler handler, GrabArea grab,
                   double refresh_hz)
      : display_name_(std::move(display_name)),
        config_(config),
        handler_(std::move(handler)),
        grab_(grab),
        period_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / refresh_hz))) {}

  ~X11DisplayStream() override {
    stop();
    if (thread_.joinable()) (void)thread_.join();
    release_x();
  }

  bool start() override {
    if (started_) return false;
    if (!open_x()) {
      release_x();
      return false;
    }
    for (std::size_t i = 0; i < std::max<std::size_t>(config_.queue_depth, 1); ++i)
      pool_.push_back(FrameBuffer::create(config_.output_width, config_.output_height));
    started_ = true;
    const std::string name = config_.queue_label.empty() ? "display stream" : config_.queue_label;
    thread_ = sorvik_utils::thread::spawn_named(name, [this] { run(); });
    return true;
  }

  bool stop() override {
    if (!started_ || stop_.exchange(true)) return false;
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    return true;
  }

 private:
  bool open_x() {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    display_ = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
    if (display_ == nullptr || wake_fd_ < 0) return false;
    int major = 0, minor = 0, error_base = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(display_, &major, &minor, &pixmaps)) {
      sorvik_utils::log::error(kTarget, "the X server offers no MIT-SHM");
      return false;
    }
    if (!XDamageQueryExtension(display_, &damage_event_, &error_base)) {
      sorvik_utils::log::error(kTarget, "the X server offers no DAMAGE");
      return false;
    }
    int fixes_event = 0;
    has_fixes_ = XFixesQueryExtension(display_, &fixes_event, &error_base);
    const int screen = DefaultScreen(display_);
    root_ = RootWindow(display_, screen);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, screen), static_cast<unsigned>(DefaultDepth(display_, screen)),
                             ZPixmap, nullptr, &shm_, static_cast<unsigned>(grab_.width),
                             static_cast<unsigned>(grab_.height));
    if (image_ == nullptr || image_->bits_per_pixel != 32) return false;
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return false;
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    const bool attached = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &shm_);
    XSync(display_, False);
    // Marked for removal at once: the segment goes when both sides have detached, even after a crash.
    shmctl(shm_.shmid, IPC_RMID, nullptr);
    if (!attached) {
      if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
      shm_.shmaddr = nullptr;
      image_->data = nullptr;
      return false;
    }
    shm_attached_ = true;
    damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
    if (has_fixes_) {
      // Damage elsewhere on the screen (a menu, an animation beside the region) grabs nothing.
      XRectangle source{static_cast<short>(grab_.x), static_cast<short>(grab_.y),
                        static_cast<unsigned short>(grab_.width), static_cast<unsigned short>(grab_.height)};
      source_region_ = XFixesCreateRegion(display_, &source, 1);
      parts_ = XFixesCreateRegion(display_, nullptr, 0);
    }
    XSync(display_, False);
    if (config_.output_width != static_cast<std::size_t>(grab_.width) ||
        config_.output_height != static_cast<std::size_t>(grab_.height)) {
      scaler_ = sws_getContext(grab_.width, grab_.height, AV_PIX_FMT_BGRA, static_cast<int>(config_.output_width),
                               static_cast<int>(config_.output_height), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                               nullptr);
      if (scaler_ == nullptr) return false;
    }
    return true;
  }

  void release_x() {
    if (scaler_ != nullptr) sws_freeContext(scaler_);
    scaler_ = nullptr;
    if (display_ != nullptr) {
      if (damage_ != 0) XDamageDestroy(display_, damage_);
      if (parts_ != 0) XFixesDestroyRegion(display_, parts_);
      if (source_region_ != 0) XFixesDestroyRegion(display_, source_region_);
      if (shm_attached_) XShmDetach(display_, &shm_);
      XSync(display_, False);
    }
    if (shm_.shmaddr != nullptr) shmdt(shm_.shmaddr);
    shm_.shmaddr = nullptr;
    if (image_ != nullptr) {
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
    }
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    if (wake_fd_ >= 0) close(wake_fd_);
    wake_fd_ = -1;
  }

  void run() {
    bool damaged = true;  // the first frame shows the region as it is
    Clock::time_point last_grab = Clock::now() - period_;
    std::weak_ptr<FrameBuffer> last;  // weak, so that it does not keep its buffer out of reuse
    while (!stop_) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == damage_event_ + XDamageNotify) damaged = damaged || damage_in_source();
      }
      const auto now = Clock::now();
      if (damaged && now - last_grab >= period_) {
        XDamageSubtract(display_, damage_, 0, 0);
        last_grab = now;
        damaged = false;
        if (auto frame = grab()) {
          last = frame;
          handler_(FrameStatus::Complete, std::move(frame));
        } else {
          damaged = true;  // every buffer is still held, or the grab failed: try at the next refresh
        }
        continue;
      }
      // Undamaged, only an X event or the stop's eventfd gives it work; the bounded wait is a
      // safety net, as one lost damage event would otherwise stop the capture for good.
      int timeout_ms = static_cast<int>(kUndamagedRecheck.count());
      if (damaged) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(last_grab + period_ - now);
        timeout_ms = static_cast<int>(std::max<long>(1, static_cast<long>(wait.count())));
      }
      XFlush(display_);
      // Xlib can move an event it had already read into its queue only now, with the socket
      // empty: a wait on the socket would then sleep through it, and with damage reported once
      // per non-empty region no further event would come.
      if (XEventsQueued(display_, QueuedAlready) > 0) continue;
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, timeout_ms) == 0 && !damaged) damaged = damage_in_source();
    }
    handler_(FrameStatus::Stopped, last.lock());
  }

  // Takes the damage reported so far; true when some of it lies in the source rectangle. Taking it
  // all makes the server report the next change, wherever it falls.
  bool damage_in_source() {
    if (parts_ == 0) return true;
    XDamageSubtract(display_, damage_, 0, parts_);
    XFixesIntersectRegion(display_, parts_, parts_, source_region_);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(display_, parts_, &count);
    if (rects != nullptr) XFree(rects);
    return count > 0;
  }

  std::shared_ptr<FrameBuffer> free_buffer() {
    for (const auto& buffer : pool_)
      if (buffer.use_count() == 1 && !buffer->in_use()) return buffer;
    return nullptr;
  }

  std::shared_ptr<FrameBuffer> grab() {
    std::shared_ptr<FrameBuffer> out = free_buffer();
    if (!out) return nullptr;
    if (!XShmGetImage(display_, root_, image_, grab_.x, grab_.y, AllPlanes)) return nullptr;
    auto* pixels = reinterpret_cast<std::uint8_t*>(image_->data);
    const auto stride = static_cast<std::size_t>(image_->bytes_per_line);
    if (scaler_ == nullptr) {
      // Unscaled, the frame is written once: copied opaque, then the cursor drawn into it.
      for (std::size_t y = 0; y < out->height(); ++y) copy_opaque(pixels + y * stride, out->row(y), out->width());
      if (config_.show_cursor && has_fixes_) composite_cursor(out->data(), out->bytes_per_row());
    } else {
      // The X server leaves the fourth byte undefined; a captured frame is opaque.
      for (int y = 0; y < grab_.height; ++y) {
        std::uint8_t* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < grab_.width; ++x) row[4 * x + 3] = 0xFF;
      }
      if (config_.show_cursor && has_fixes_) composite_cursor(pixels, stride);
      const std::uint8_t* src[1] = {pixels};
      const int src_stride[1] = {static_cast<int>(stride)};
      std::uint8_t* dst[1] = {out->data()};
      const int dst_stride[1] = {static_cast<int>(out->bytes_per_row())};
      sws_scale(scaler_, src, src_stride, 0, grab_.height, dst, dst_stride);
    }
    return out;
  }

  // The cursor image is premultiplied ARGB, one pixel per unsigned long.
  void composite_cursor(std::uint8_t* pixels, std::size_t stride) {
    XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
    if (cursor == nullptr) return;
    const int left = cursor->x - cursor->xhot - grab_.x;
    const int top = cursor->y - cursor->yhot - grab_.y;
    for (int cy = 0; cy < cursor->height; ++cy) {
      const int y = top + cy;
      if (y < 0 || y >= grab_.height) continue;
      for (int cx = 0; cx < cursor->width; ++cx) {
        const int x = left + cx;
        if (x < 0 || x >= grab_.width) continue;
        const auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
        const std::uint32_t alpha = argb >> 24;
        if (alpha == 0) continue;
        std::uint8_t* p = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
        for (int c = 0; c < 3; ++c) {
          const std::uint32_t src = (argb >> (8 * c)) & 0xFF;
          p[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, src + p[c] * (255 - alpha) / 255));
        }
      }
    }
    XFree(cursor);
  }

  const std::string display_name_;
  const DisplayStreamConfig config_;
  const FrameHandler handler_;
  const GrabArea grab_;
  const Clock::duration period_;
  Display* display_ = nullptr;
  Window root_ = 0;
  int damage_event_ = 0;
  Damage damage_ = 0;
  bool has_fixes_ = false;
  XserverRegion source_region_ = 0;
  XserverRegion parts_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool shm_attached_ = false;
  SwsContext* scaler_ = nullptr;
  int wake_fd_ = -1;
  std::vector<std::shared_ptr<FrameBuffer>> pool_;
  bool started_ = false;
  std::atomic<bool> stop_{false};
  sorvik_utils::thread::JoinHandle<void> thread_;
};

class X11DisplayStreamFactory final : public DisplayStreamFactory {
 public:
  explicit X11DisplayStreamFactory(std::string display_name)
      : display_name_(display_name), list_(std::make_shared<XrandrDisplayList>(std::move(display_name))) {}

  std::unique_ptr<DisplayStream> create(const DisplayStreamConfig& config, FrameHandler handler) override {
    const auto area = stream_grab_area(*list_, config);
    if (!area) return nullptr;
    const auto mode = list_->current_mode(config.display);
    const double refresh = mode && mode->refresh_rate > 0.0 ? mode->refresh_rate : 60.0;
    return std::make_unique<X11DisplayStream>(display_name_, config, std::move(handler), *area, refresh);
  }

 private:
  const std::string display_name_;
  const std::shared_ptr<XrandrDisplayList> list_;
};

}  // namespace

std::shared_ptr<DisplayStreamFactory> system_display_stream_factory() {
  static const auto factory = std::make_shared<X11DisplayStreamFactory>("");
  return factory;
}

std::shared_ptr<DisplayStreamFactory> x11_display_stream_factory(std::string display_name) {
  return std::make_shared<X11DisplayStreamFactory>(std::move(display_name));
}

}  // namespace platform::coregraphics
