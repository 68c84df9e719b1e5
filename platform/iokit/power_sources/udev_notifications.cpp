// The power supplies' change notices: a libudev monitor of the "power_supply" subsystem polled on a
// named thread, woken by an eventfd to end. Each notice posts `changed` to the main queue; a task
// posted before the release checks a shared flag and does nothing.
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/iokit/power_sources/power_sources.h"
#include "sorvik_utils/thread.h"

namespace platform::iokit::power_sources {
namespace {

class UdevNotifications final : public PowerSourceNotifications {
 public:
  UdevNotifications(udev* context, udev_monitor* monitor, int wake, std::shared_ptr<dispatch::MainQueue> queue,
                    std::function<void()> changed)
      : udev_(context), monitor_(monitor), wake_(wake), queue_(std::move(queue)), changed_(std::move(changed)) {
    thread_ = std::thread([this] { run(); });
  }
  ~UdevNotifications() override {
    alive_->store(false);
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }

 private:
  void run() {
    sorvik_utils::thread::set_current_name("Power sources");
    pollfd fds[2] = {{udev_monitor_get_fd(monitor_), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (alive_->load()) {
      if (::poll(fds, 2, -1) <= 0) continue;
      if (fds[1].revents != 0) break;
      if (udev_device* device = udev_monitor_receive_device(monitor_)) {
        udev_device_unref(device);
        queue_->post([alive = alive_, changed = changed_] {
          if (alive->load()) changed();
        });
      }
    }
  }

  udev* udev_;
  udev_monitor* monitor_;
  int wake_;
  std::shared_ptr<dispatch::MainQueue> queue_;
  std::function<void()> changed_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::thread thread_;  // last: started once the rest is set
};

}  // namespace

std::expected<std::unique_ptr<PowerSourceNotifications>, std::string> notifyPowerSourceChanges(
    std::shared_ptr<dispatch::MainQueue> queue, std::function<void()> changed) {
  udev* context = udev_new();
  if (!context) return std::unexpected("udev_new failed");
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "power_supply", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    if (monitor) udev_monitor_unref(monitor);
    udev_unref(context);
    return std::unexpected("the device monitor of power supplies cannot be opened");
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    udev_monitor_unref(monitor);
    udev_unref(context);
    return std::unexpected("eventfd failed");
  }
  return std::make_unique<UdevNotifications>(context, monitor, wake, std::move(queue), std::move(changed));
}

}  // namespace platform::iokit::power_sources
