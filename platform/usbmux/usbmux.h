// The host's USB multiplexer, through its one operation the handshake needs: a connected stream to
// a TCP port of an attached device. The Linux backend speaks to usbmuxd through libusbmuxd; the
// recording fake answers from a responder and keeps what it was asked. Safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::usbmux {

struct UsbMuxError {
  std::string message;
};

class UsbMux {
 public:
  virtual ~UsbMux() = default;
  // A connected Unix-domain stream descriptor (owned by the caller) to `port` on the device.
  virtual std::expected<int, UsbMuxError> connect(std::uint64_t device_id, std::uint16_t port) = 0;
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

  // Without a responder each connect hands out one end of a new socket pair and keeps the other.
  explicit RecordingUsbMux(Responder responder = {}) : responder_(std::move(responder)) {}
  ~RecordingUsbMux() override;

  std::expected<int, UsbMuxError> connect(std::uint64_t device_id, std::uint16_t port) override;
  std::vector<Call> calls() const;
  // The device's ends of the pairs handed out, in order (still owned by the fake).
  std::vector<int> device_ends() const;

 private:
  Responder responder_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<int> device_ends_;
};

}  // namespace platform::usbmux
