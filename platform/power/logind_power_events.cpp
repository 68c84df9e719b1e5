// The bus connection lives on the watcher thread alone (sd-bus connections are not shared between
// threads); stop() wakes that thread through an eventfd.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/power/power_events.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"

namespace platform::power {
namespace {

constexpr const char* kTarget = "platform::power";
constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

class LogindPowerEvents final : public PowerEvents {
 public:
  ~LogindPowerEvents() override { stop(); }

  void start(SleepHandlers handlers) override {
    stop();
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
      sorvik_utils::log::warn(kTarget, "Sleep and wake are not followed: eventfd failed: {}", std::strerror(errno));
      return;
    }
    // Set before the thread exists, since the watcher thread reads them without a lock.
    handlers_ = std::move(handlers);
    thread_ = std::thread([this] { run(); });
  }

  // May be called without a start, or twice: a thread that is not joinable and a wake_ of -1 are
  // skipped. The eventfd is closed only after the join, because the watcher thread polls it until
  // then.
  void stop() override {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
  }

 private:
  struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
  };
  using Bus = std::unique_ptr<sd_bus, BusDeleter>;

  // Subscribes before taking the inhibitor, so that a sleep announced once the delay is held is
  // heard. An early return ends the thread but leaves it joinable, and stop() still collects it.
  void run() {
    sorvik_utils::thread::set_current_name("Sleep and wake");
    sd_bus* raw = nullptr;
    const int opened = sd_bus_open_system(&raw);
    Bus bus(raw);
    if (opened < 0) {
      sorvik_utils::log::warn(kTarget, "Sleep and wake are not followed: no system bus ({})", std::strerror(-opened));
      return;
    }
    sd_bus_slot* slot = nullptr;
    // Only the owner of logind's name is believed: anyone on the bus may send a signal.
    const int matched =
        sd_bus_match_signal(bus.get(), &slot, kService, kPath, kManager, "PrepareForSleep", &onSignal, this);
    if (matched < 0 || !takeInhibitor(bus.get(), true)) {
      if (matched >= 0) sd_bus_slot_unref(slot);
      return;
    }
    loop(bus.get());
    sd_bus_slot_unref(slot);
    releaseInhibitor();
  }

  void loop(sd_bus* bus) {
    while (true) {
      int processed = 0;
      // Drained fully before poll: messages that sd-bus read while a blocking call waited for its
      // reply sit in its own queue and no longer make the descriptor readable.
      while ((processed = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (processed < 0) {
        sorvik_utils::log::warn(kTarget, "Sleep and wake are no longer followed: {}", std::strerror(-processed));
        return;
      }
      std::uint64_t usec = 0;
      int timeout = -1;
      // The maximum value means that sd-bus has no deadline, and -1 then waits until the bus or
      // stop() wakes the thread. With a deadline pending, the loop looks again after at most 100
      // ms.
      if (sd_bus_get_timeout(bus, &usec) > 0 && usec != std::numeric_limits<std::uint64_t>::max()) timeout = 100;
      pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  static int onSignal(sd_bus_message* message, void* self, sd_bus_error*) {
    // sd-bus stores a D-Bus boolean in an int; a bool would be too small for it.
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    static_cast<LogindPowerEvents*>(self)->prepareForSleep(sd_bus_message_get_bus(message), sleeping != 0);
    return 0;
  }

  void prepareForSleep(sd_bus* bus, bool sleeping) {
    if (sleeping) {
      if (handlers_.willSleep) handlers_.willSleep();
      releaseInhibitor();
    } else {
      if (handlers_.didWake) handlers_.didWake();
      takeInhibitor(bus, false);
    }
  }

  // A wake that no sleep preceded finds the inhibitor still held and makes no second call. `first`
  // only picks the warning: at start a failure ends the watcher, after a wake it goes on listening
  // without a delay.
  bool takeInhibitor(sd_bus* bus, bool first) {
    if (inhibitor_ >= 0) return true;
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    const int called = sd_bus_call_method(bus, kService, kPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep",
                                          "Tessaron Drennor", "Turning the tablet connection off before sleep", "delay");
    int fd = -1;
    // The descriptor in the reply belongs to the message and is closed with it at the unref below,
    // so a duplicate numbered 3 or higher is kept.
    if (called >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0) inhibitor_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (inhibitor_ < 0) {
      // A call that succeeded but gave no usable descriptor has no error code of its own and is
      // reported as EINVAL.
      const std::string why = error.message != nullptr ? error.message : std::strerror(called < 0 ? -called : EINVAL);
      if (first) {
        sorvik_utils::log::warn(kTarget, "Sleep and wake are not followed: logind does not answer ({})", why);
      } else {
        sorvik_utils::log::warn(kTarget, "No sleep delay after wake: {}", why);
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return inhibitor_ >= 0;
  }

  // Closing the descriptor is what lets logind go on with the sleep; the -1 makes the next
  // takeInhibitor() ask for a new one.
  void releaseInhibitor() {
    if (inhibitor_ >= 0) ::close(inhibitor_);
    inhibitor_ = -1;
  }

  SleepHandlers handlers_;
  std::thread thread_;
  int wake_ = -1;
  int inhibitor_ = -1;  // touched on the watcher thread only
};

}  // namespace

std::unique_ptr<PowerEvents> make_logind_power_events() { return std::make_unique<LogindPowerEvents>(); }

}  // namespace platform::power
