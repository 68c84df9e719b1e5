// Waiting for a daemon connection's descriptor to have an answer pending.
#pragma once

#include <chrono>
#include <expected>
#include <system_error>

namespace tessa_dnssd::non_blocking::os {

// Whether `fd` became readable (an answer, end of stream or an error is pending) within `timeout`.
// Uses poll, so any descriptor number works. A descriptor that is not open is reported as EBADF;
// an interrupted wait resumes with the time that is left.
std::expected<bool, std::error_code> socket_is_ready(int fd, std::chrono::nanoseconds timeout);

}  // namespace tessa_dnssd::non_blocking::os
