// The host's USB multiplexer: a connected stream to a TCP port of an attached device, and a device
// listener that reports devices as they are attached, detached and paired. The Linux backend speaks
// to usbmuxd through libusbmuxd; the recording fake answers from a responder or hands out socket
// pairs, scripts the devices and keeps what it was asked, telling its listeners only what the
// library would. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::usbmux {

struct UsbMuxError {
  std::string message;
};

// How a device is attached: by cable, or another kind by the multiplexer's name for it.
struct ConnectionType {
  bool usb = true;
  std::string other;  // when not usb
  std::string debug() const;
};

// A device's product: the multiplexer's 16-bit product code, with the kinds the program names.
struct ProductType {
  enum class Kind : std::uint8_t { IPhone, IPodTouch, IPad, Other };
  Kind kind = Kind::Other;
  std::uint16_t code = 0;
  std::string debug() const;
};

struct AttachedDevice {
  ConnectionType connection_type;
  std::uint64_t device_id = 0;
  std::uint64_t location_id = 0;
  ProductType product_type;
  std::string identifier;
  // The five fields in this order.
  std::string debug() const;
};

struct DeviceNotification {
  struct Attached {
    AttachedDevice device;
  };
  struct Detached {
    std::uint64_t device_id = 0;
  };
  struct Paired {
    std::uint64_t device_id = 0;
  };
  std::variant<Attached, Detached, Paired> value;
  std::string debug() const;
};

// A subscription to device notifications; released, it unsubscribes. One reader thread.
class DeviceListener {
 public:
  virtual ~DeviceListener() = default;
  // The next pending notification; when none is pending it waits at most about `kListenPoll`
  // and gives nothing, so the reader gets to look at its stop flag regularly.
  virtual std::optional<DeviceNotification> next_notification() = 0;
};

inline constexpr std::chrono::milliseconds kListenPoll{100};

class UsbMux {
 public:
  virtual ~UsbMux() = default;
  // A connected Unix-domain stream descriptor (owned by the caller) to `port` on the device.
  virtual std::expected<int, UsbMuxError> connect(std::uint64_t device_id, std::uint16_t port) = 0;
  // Subscribes to device notifications; an error when the multiplexer service cannot be reached.
  virtual std::expected<std::unique_ptr<DeviceListener>, UsbMuxError> listen() = 0;
};

// usbmuxd on this machine.
std::shared_ptr<UsbMux> system_usbmux();

class RecordingUsbMux final : public UsbMux {
 public:
  using Responder = std::function<std::expected<int, UsbMuxError>(std::uint64_t device_id, std::uint16_t port)>;
  struct Call {
    std::uint64_t device_id;
    std::uint16_t port;
  };

  // Without a responder a connect to an attached device hands out one end of a new socket pair and
  // keeps the other; to any other device it fails, as the library does ("... No such device").
  explicit RecordingUsbMux(Responder responder = {}) : responder_(std::move(responder)) {}
  // A responder's way to reach a device's listener as usbmuxd relays to it: a TCP connection to
  // 127.0.0.1:port, or "refused" when nobody listens there.
  static std::expected<int, UsbMuxError> connect_loopback(std::uint16_t port);
  ~RecordingUsbMux() override;

  std::expected<int, UsbMuxError> connect(std::uint64_t device_id, std::uint16_t port) override;
  // A listener is first told of every device attached, then of each change while it lives; none
  // can be opened after `refuse_listen`.
  std::expected<std::unique_ptr<DeviceListener>, UsbMuxError> listen() override;

  std::vector<Call> calls() const;
  // The device's ends of the pairs handed out, in order (still owned by the fake).
  std::vector<int> device_ends() const;

  // Script: the device comes, goes or is paired, and each open listener is told. As the library,
  // an attach tells neither the location nor the kind of device (only the product code), and a
  // detach or pairing of a device not attached is never told.
  void attach(AttachedDevice device);
  void detach(std::uint64_t device_id);
  void pair(std::uint64_t device_id);
  // The next `count` connects to `device_id` are refused (when no responder is set).
  void refuse_connects(std::uint64_t device_id, int count);
  void refuse_listen(std::string message);
  // Notifications told to open listeners and not yet read.
  std::size_t pending_notifications() const;
  int listeners_opened() const;

  struct Script;

 private:
  std::shared_ptr<Script> script();

  Responder responder_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<int> device_ends_;
  std::map<std::uint64_t, int> refusals_;
  std::optional<std::string> listen_refusal_;
  std::shared_ptr<Script> script_;
  int listeners_opened_ = 0;
};

}  // namespace platform::usbmux
