/*
 * Uses the view itself as the progress mark, trimming from its front what each write took; after
 * an error, a leading part may already be written.
 */
#include "sorvik_utils/fs/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace sorvik_utils::fs {

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace sorvik_utils::fs
