/*
 * Waits on a descriptor with poll against a fixed monotonic deadline, turning the outcome into
 * ready, not ready or a system error.
 */
#include "tessa_dnssd/non_blocking/os.h"

#include <poll.h>

#include <cerrno>
#include <climits>

namespace tessa_dnssd::non_blocking::os {

std::expected<bool, std::error_code> socket_is_ready(int fd, std::chrono::nanoseconds timeout) {
  using Clock = std::chrono::steady_clock;
  if (fd < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));  // poll would skip it
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Rounded up, so that 0.4 ms left becomes a 1 ms wait instead of a busy loop of zero waits.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    // A longer wait is cut to INT_MAX milliseconds; poll's zero then finds the deadline still
    // ahead and waits again.
    const int wait_ms = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    if (ready == 0) {
      if (Clock::now() < deadline) continue;  // poll rounds to whole milliseconds
      return false;
    }
    if (entry.revents & POLLNVAL) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    return (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
}

}  // namespace tessa_dnssd::non_blocking::os
