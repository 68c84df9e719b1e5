/*
 * Collects a descriptor's content in chunks of up to 64 KiB until read reports the end, so no size
 * has to be known beforehand. read_file() adds the opening and closing around read_all().
 */
#include "sorvik_utils/fs/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sorvik_utils::fs {

std::expected<std::string, std::error_code> read_all(int fd) {
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // What was read before the error is dropped; callers never get partial content.
    if (n < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto content = read_all(fd);
  ::close(fd);
  return content;
}

}  // namespace sorvik_utils::fs
