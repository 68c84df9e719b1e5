// `UsbWorker`: the thread "USB Negotiator Worker", which opens a stream to port 44556 on every
// device the USB multiplexer reports attached, retries failed devices every 250 ms until they
// open, are detached or the table is reset, and hands each opened stream to its owner as a
// `UsbWorkerEvent`. It owns the `UsbListener` (usb_listener.h) that reads device notifications.
//
// One owner thread calls `try_event`, `reset_devices` and the destructor; the object may move
// between threads. No call waits forever: the thread hands a peer over in timed steps that look at
// its stop flag and take commands meanwhile, so a drop returns even when the owner stopped taking
// events.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/usbmux/usbmux.h"
#include "sorvik_net/listener/records.h"
#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"

namespace sorvik_net::listener {

inline constexpr std::uint16_t kUsbDevicePort = 44556;

struct UsbWorkerEvent {
  AcceptedPeer peer;
};

enum class UsbWorkerCommand : std::uint8_t { ResetDevices };

struct UsbWorkerError {
  enum class Kind : std::uint8_t { ConnectionFailed, ListenerInitFailed };
  Kind kind = Kind::ListenerInitFailed;
  std::optional<platform::usbmux::AttachedDevice> device;  // ConnectionFailed
  std::string to_string() const;
  std::string debug() const;
};

struct UsbWorkerOptions {
  std::chrono::milliseconds retry_period{250};
  std::chrono::milliseconds pass_pause{100};
};

class UsbWorker {
 public:
  static constexpr std::size_t kEventCapacity = 10;
  static constexpr std::size_t kCommandCapacity = 10;

  // Opens the device listener and starts both threads; ListenerInitFailed when the multiplexer
  // service cannot be reached (no thread is started then).
  static std::expected<UsbWorker, UsbWorkerError> create(std::shared_ptr<platform::usbmux::UsbMux> mux = platform::usbmux::system_usbmux(),
                                                         UsbWorkerOptions options = {});

  UsbWorker(UsbWorker&&) noexcept = default;
  UsbWorker& operator=(UsbWorker&&) = delete;
  // Sets the stop flag and waits for the worker thread, whose end stops the listener thread.
  ~UsbWorker();

  // Never waits; logs an ERROR on every call once the thread has ended.
  std::optional<UsbWorkerEvent> try_event();
  // The event channel, for a thread that waits on it beside others.
  const sorvik_utils::channel::Receiver<UsbWorkerEvent>& events() const { return events_; }
  // Forget every pending device.
  void reset_devices();

 private:
  UsbWorker() = default;

  sorvik_utils::channel::Sender<UsbWorkerCommand> commands_;
  sorvik_utils::channel::Receiver<UsbWorkerEvent> events_;
  std::shared_ptr<std::atomic<bool>> stop_;
  sorvik_utils::thread::JoinHandle<void> thread_;
};

}  // namespace sorvik_net::listener
