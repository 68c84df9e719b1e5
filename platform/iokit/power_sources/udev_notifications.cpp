// The power supplies' change notices: a libudev monitor of the "power_supply" subsystem watched on
// a named thread. Each notice posts `changed` to the main queue; a task posted before the release
// checks a shared flag and does nothing.
#include <libudev.h>

#include <atomic>

#include "platform/dispatch/fd_watch.h"
#include "platform/iokit/power_sources/power_sources.h"

namespace platform::iokit::power_sources {
namespace {

// Owns one reference each to the udev context and the monitor, plus the watch that reads from the
// monitor.
class UdevNotifications final : public PowerSourceNotifications {
 public:
  UdevNotifications(udev* context, udev_monitor* monitor) : udev_(context), monitor_(monitor) {}
  ~UdevNotifications() override {
    // The flag drops first, so tasks still waiting in the queue skip their callback. The watch
    // goes before the monitor because its handler uses the raw monitor pointer.
    alive_->store(false);
    watch_.reset();
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }

  std::expected<void, std::string> start(std::shared_ptr<dispatch::MainQueue> queue, std::function<void()> changed) {
    auto watch = dispatch::FdWatch::start(
        udev_monitor_get_fd(monitor_), "Power sources",
        [monitor = monitor_, queue = std::move(queue), changed = std::move(changed), alive = alive_] {
          udev_device* device = udev_monitor_receive_device(monitor);
          // A wake-up without a device posts nothing.
          if (!device) return;
          udev_device_unref(device);
          // The device's details are not passed on; `changed` has to read the supplies again.
          queue->post([alive, changed] {
            if (alive->load()) changed();
          });
        });
    if (!watch) return std::unexpected(watch.error());
    watch_ = std::move(*watch);
    return {};
  }

 private:
  udev* udev_;
  udev_monitor* monitor_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::unique_ptr<dispatch::FdWatch> watch_;
};

}  // namespace

std::expected<std::unique_ptr<PowerSourceNotifications>, std::string> notifyPowerSourceChanges(
    std::shared_ptr<dispatch::MainQueue> queue, std::function<void()> changed) {
  udev* context = udev_new();
  if (!context) return std::unexpected("udev_new failed");
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
  // The filter is set before receiving is enabled, so other subsystems' events are kept out from
  // the start.
  if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "power_supply", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    if (monitor) udev_monitor_unref(monitor);
    udev_unref(context);
    return std::unexpected("the device monitor of power supplies cannot be opened");
  }
  // From here the object owns context and monitor; if start fails, its destructor releases both.
  auto notifications = std::make_unique<UdevNotifications>(context, monitor);
  if (auto started = notifications->start(std::move(queue), std::move(changed)); !started)
    return std::unexpected(started.error());
  return notifications;
}

}  // namespace platform::iokit::power_sources
