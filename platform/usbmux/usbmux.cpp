#include "platform/usbmux/usbmux.h"

#include <sys/socket.h>
#include <unistd.h>
#include <usbmuxd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace platform::usbmux {

namespace {

class SystemUsbMux final : public UsbMux {
 public:
  std::expected<int, UsbMuxError> connect(std::uint64_t device_id, std::uint16_t port) override {
    if (device_id > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(UsbMuxError{"device id out of range: " + std::to_string(device_id)});
    }
    const int fd = usbmuxd_connect(static_cast<std::uint32_t>(device_id), port);
    if (fd < 0) return std::unexpected(UsbMuxError{std::string("usbmuxd connect failed: ") + std::strerror(-fd)});
    return fd;
  }
};

}  // namespace

std::shared_ptr<UsbMux> system_usbmux() {
  static const auto mux = std::make_shared<SystemUsbMux>();
  return mux;
}

RecordingUsbMux::~RecordingUsbMux() {
  for (int fd : device_ends_) ::close(fd);
}

std::expected<int, UsbMuxError> RecordingUsbMux::connect(std::uint64_t device_id, std::uint16_t port) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({device_id, port});
  }
  if (responder_) return responder_(device_id, port);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return std::unexpected(UsbMuxError{std::string("socketpair: ") + std::strerror(errno)});
  }
  std::lock_guard lock(mutex_);
  device_ends_.push_back(pair[1]);
  return pair[0];
}

std::vector<RecordingUsbMux::Call> RecordingUsbMux::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<int> RecordingUsbMux::device_ends() const {
  std::lock_guard lock(mutex_);
  return device_ends_;
}

}  // namespace platform::usbmux
