/*
 * A background thread moves device notifications from the multiplexer into a bounded channel, and
 * the owner polls the other end without blocking. The thread looks at the shared stop flag after
 * each read, also one that brought nothing, and again while it waits for room in a full channel.
 * The destructor relies on this: it raises the flag first and joins afterwards.
 */
#include "sorvik_net/listener/usb_listener.h"

#include "sorvik_net/listener/worker_support.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::listener {

namespace log = sorvik_utils::log;

namespace {
constexpr std::string_view kUsbListenerTarget = "sorvik_net::listener::usb";
constexpr std::string_view kUsbListenerThreadName = "listener: usb listener";
}  // namespace

UsbListener::UsbListener(std::unique_ptr<platform::usbmux::DeviceListener> device_listener)
    : stop_(std::make_shared<std::atomic<bool>>(false)) {
  auto [tx, rx] = sorvik_utils::channel::bounded<platform::usbmux::DeviceNotification>(kNotificationCapacity);
  events_ = std::move(rx);
  thread_ = sorvik_utils::thread::spawn_named(kUsbListenerThreadName, [listener = std::move(device_listener), tx = std::move(tx), stop = stop_]() mutable {
    for (;;) {
      if (auto notification = listener->next_notification()) {
        // The reader joins this thread while it still holds the channel's other end, so a full
        // channel is waited on in steps that look at the stop flag.
        const auto outcome = internal::hand_over(tx, std::move(*notification), *stop, [] {});
        // Only a disconnected channel ends the loop here; whatever else the hand-over reports
        // falls through to the flag check below.
        if (outcome == internal::HandOver::Disconnected) {
          log::error(kUsbListenerTarget, "Error notifying of USB event, exiting listener thread: sending on a disconnected channel");
          break;
        }
      }
      if (stop->load()) break;
    }
    // The sender is released before the device listener, so the owner can see the channel
    // disconnect without waiting for the listener's teardown.
    tx = {};
    listener.reset();
  });
}

UsbListener::~UsbListener() {
  if (!stop_) return;  // moved from
  stop_->store(true);
  if (thread_.joinable()) (void)thread_.join();
}

std::optional<platform::usbmux::DeviceNotification> UsbListener::try_next_event() {
  auto notification = events_.try_recv();
  if (notification) return std::move(*notification);
  if (notification.error() == sorvik_utils::channel::TryRecvError::Disconnected) {
    log::error(kUsbListenerTarget, "Error trying to receive USB event: receiving on an empty and disconnected channel");
  }
  return std::nullopt;
}

}  // namespace sorvik_net::listener
