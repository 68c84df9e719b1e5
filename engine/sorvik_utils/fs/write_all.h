// Writing every byte to an open descriptor: short writes are continued, EINTR retried, and a write
// that stores nothing is a failure (std::errc::io_error) instead of a loop that never ends.
#pragma once

#include <expected>
#include <string_view>
#include <system_error>

namespace sorvik_utils::fs {

// The descriptor stays open and owned by the caller; the error is the operating system's.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

}  // namespace sorvik_utils::fs
