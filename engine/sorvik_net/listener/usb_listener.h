// `UsbListener`: the thread "listener: usb listener", which reads the USB multiplexer's device
// notifications and forwards them into a channel of 5. Owned and read by the USB worker's thread.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "platform/usbmux/usbmux.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::listener {

class UsbListener {
 public:
  static constexpr std::size_t kNotificationCapacity = 5;

  explicit UsbListener(std::unique_ptr<platform::usbmux::DeviceListener> device_listener);
  UsbListener(UsbListener&&) noexcept = default;
  UsbListener& operator=(UsbListener&&) = delete;
  // Sets the stop flag and joins the thread; the thread never waits on a full channel for long.
  ~UsbListener();

  // Never waits; logs an ERROR once the thread has ended.
  std::optional<platform::usbmux::DeviceNotification> try_next_event();

 private:
  sorvik_utils::channel::Receiver<platform::usbmux::DeviceNotification> events_;
  std::shared_ptr<std::atomic<bool>> stop_;
  sorvik_utils::thread::JoinHandle<void> thread_;
};

}  // namespace sorvik_net::listener
