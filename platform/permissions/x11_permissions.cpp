/*
 * Reports whether screen capture, input posting and pressure input can work, by trying what each
 * one needs rather than reading settings. The two X checks open a connection of their own on each
 * call and close it on return, so a later call sees the server as it is then. Capture needs a
 * shared memory segment the server really attaches, posting needs the XTEST extension, and
 * pressure needs write access to the given path.
 */
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/permissions/permissions.h"

namespace platform::permissions {
namespace {

// Xlib's error handler is process-wide: one probe at a time records whether its attach failed.
std::mutex probe_lock;
std::atomic<bool> x_error{false};

// Replaces Xlib's default handler, which would end the process on a refused attach.
int record_error(Display*, XErrorEvent*) {
  x_error.store(true);
  return 0;
}

class DisplayConnection {
 public:
  // Without a name XOpenDisplay gets null and takes the display from the DISPLAY variable.
  explicit DisplayConnection(const std::optional<std::string>& name)
      : display_(XOpenDisplay(name ? name->c_str() : nullptr)) {}
  ~DisplayConnection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  Display* get() const { return display_; }

 private:
  Display* display_;
};

// A one-page segment the server attaches and detaches again.
bool shared_memory_attaches(Display* display) {
  if (!XShmQueryExtension(display)) return false;
  XShmSegmentInfo info{};
  info.shmid = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
  if (info.shmid < 0) return false;
  info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  bool attached = false;
  if (info.shmaddr != reinterpret_cast<char*>(-1)) {
    info.readOnly = False;
    std::lock_guard guard(probe_lock);
    x_error.store(false);
    auto* previous = XSetErrorHandler(record_error);
    attached = XShmAttach(display, &info) != 0;
    // XShmAttach only queues the request, so its result says nothing of a refusal by the server;
    // this round trip brings the error in while record_error is still installed.
    XSync(display, False);
    attached = attached && !x_error.load();
    if (attached) XShmDetach(display, &info);
    XSync(display, False);
    XSetErrorHandler(previous);
    shmdt(info.shmaddr);
  }
  // Reached after a failed shmat too: a System V segment outlives the process unless it is
  // removed.
  shmctl(info.shmid, IPC_RMID, nullptr);
  return attached;
}

class X11Permissions : public Permissions {
 public:
  X11Permissions(std::optional<std::string> display, std::filesystem::path uinput)
      : display_(std::move(display)), uinput_(std::move(uinput)) {}

  Check screen_capture() override {
    DisplayConnection connection(display_);
    if (connection.get() == nullptr || !shared_memory_attaches(connection.get())) return missing(kScreenCaptureFix);
    return granted();
  }

  Check input_posting() override {
    DisplayConnection connection(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    if (connection.get() == nullptr || !XTestQueryExtension(connection.get(), &event, &error, &major, &minor)) {
      return missing(kInputPostingFix);
    }
    return granted();
  }

  Check pressure() override {
    return ::access(uinput_.c_str(), W_OK) == 0 ? granted() : missing(kPressureFix);
  }

 private:
  std::optional<std::string> display_;
  std::filesystem::path uinput_;
};

}  // namespace

std::unique_ptr<Permissions> x11_permissions(std::optional<std::string> display, std::filesystem::path uinput) {
  return std::make_unique<X11Permissions>(std::move(display), std::move(uinput));
}

}  // namespace platform::permissions
