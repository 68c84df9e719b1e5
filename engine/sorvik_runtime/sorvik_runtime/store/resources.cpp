#include "sorvik_runtime/sorvik_runtime/store/resources.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace sorvik_runtime::store::resources {

std::string SystemDefaultsError::text() const {
  return kind == Kind::IoError ? std::string("Error reading default file") : "Invalid JSON: " + detail;
}

std::string SystemDefaultsError::debug() const {
  return (kind == Kind::IoError ? "IoError(" : "JsonError(") + detail + ")";
}

std::filesystem::path defaults_path() {
  if (const char* configured = std::getenv("SORVIK_RESOURCES"); configured != nullptr && *configured != '\0') {
    return configured;
  }
  return SORVIK_RESOURCES_DIR;  // set by the build: the project's resources/ folder
}

std::expected<std::string, SystemDefaultsError> read_file(const std::filesystem::path& path) {
  auto os_error = [](int err) {
    return SystemDefaultsError{SystemDefaultsError::Kind::IoError,
                               std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  std::string bytes;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace sorvik_runtime::store::resources
