#include "sorvik_utils/fs/temp_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "sorvik_utils/fs/abandoned.h"

namespace sorvik_utils::fs {
namespace {

// Tries before giving up with EEXIST: 62^12 names make a real collision run this long implausible,
// so exhausting it means something else is filling the directory.
constexpr int kMaxAttempts = 100;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<std::string, std::error_code> random_suffix() {
  unsigned char raw[kTempRandomChars];
  std::size_t done = 0;
  while (done < sizeof raw) {
    ssize_t n = ::getrandom(raw + done, sizeof raw - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  std::string out;
  out.reserve(kTempRandomChars);
  // 256 % 62 leaves a slight bias; names need uniqueness, not uniformity.
  for (unsigned char b : raw) out.push_back(kTempNameChars[b % kTempNameChars.size()]);
  return out;
}

std::filesystem::path directory_of(const std::filesystem::path& target) {
  auto dir = target.parent_path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

}  // namespace

std::string temp_prefix_for(std::string_view target_name) { return "." + std::string(target_name) + ".tmp"; }

std::expected<TempFile, std::error_code> TempFile::create_in(const std::filesystem::path& dir,
                                                             std::string_view prefix, mode_t mode) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto suffix = random_suffix();
    if (!suffix) return std::unexpected(suffix.error());
    std::filesystem::path path = dir / (std::string(prefix) + *suffix);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (::fchmod(fd, mode & 07777) != 0 || lock_file(fd, LOCK_EX) != 0) {
      auto error = last_error();
      ::unlink(path.c_str());
      ::close(fd);
      return std::unexpected(error);
    }
    // Between the creation and the lock, an opening of the folder may have taken the file for
    // abandoned and removed it: then draw another name.
    if (!names_file(path, fd)) {
      ::close(fd);
      continue;
    }
    return TempFile(std::move(path), fd);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() noexcept {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::expected<void, std::error_code> TempFile::write_all(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> TempFile::sync() {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  if (::fsync(fd_) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> TempFile::persist(const std::filesystem::path& target) && {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  // Always, as the caller may also have written through fd(); cheap when nothing is dirty.
  if (auto synced = sync(); !synced) return synced;
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  // The name now belongs to the target, so closing must not unlink anything; the data was
  // fsynced above, so an error from close cannot lose it.
  ::close(fd_);
  fd_ = -1;
  path_ = target;
  return sync_directory(directory_of(target));
}

std::expected<void, std::error_code> sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  int rc = ::fsync(fd);
  auto error = last_error();
  ::close(fd);
  if (rc != 0) return std::unexpected(error);
  return {};
}

std::expected<void, std::error_code> write_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                      mode_t mode) {
  auto tmp = TempFile::create_in(directory_of(target), temp_prefix_for(target.filename().string()), mode);
  if (!tmp) return std::unexpected(tmp.error());
  if (auto written = tmp->write_all(bytes); !written) return written;
  return std::move(*tmp).persist(target);
}

}  // namespace sorvik_utils::fs
