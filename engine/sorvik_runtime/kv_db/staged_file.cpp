#include "sorvik_runtime/kv_db/staged_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>
#include <utility>

#include "sorvik_utils/log.h"

namespace kv_db::staged_file {
namespace {

constexpr std::string_view kStagedFileTarget = "kv_db::flusher";
constexpr std::string_view kPrefix = ".tmp";
constexpr std::size_t kRandomChars = 6;
constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string random_name() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kNameChars.size() - 1);
  std::string name(kPrefix);
  for (std::size_t i = 0; i < kRandomChars; ++i) name += kNameChars[pick(rng)];
  return name;
}

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

// Whether `path` still names the file open at `fd`.
bool names_file(const std::filesystem::path& path, int fd) {
  struct stat by_fd {}, by_name {};
  if (::fstat(fd, &by_fd) != 0 || ::lstat(path.c_str(), &by_name) != 0) return false;
  return by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

int lock(int fd, int operation) {
  int r;
  do {
    r = ::flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

bool is_staged_name(std::string_view file_name) {
  if (file_name.size() != kPrefix.size() + kRandomChars || !file_name.starts_with(kPrefix)) return false;
  return file_name.substr(kPrefix.size()).find_first_not_of(kNameChars) == std::string_view::npos;
}

std::expected<StagedFile, error::IoError> StagedFile::create_in(const std::filesystem::path& dir) {
  for (std::uint64_t attempt = 0; attempt < (std::uint64_t{1} << 31); ++attempt) {
    auto path = dir / random_name();
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == EADDRINUSE) continue;
      auto e = error::IoError::os_errno(errno);
      e.message += " at path " + quoted(path);
      return std::unexpected(std::move(e));
    }
    if (lock(fd, LOCK_EX) != 0) {
      auto e = error::IoError::os_errno(errno);
      ::unlink(path.c_str());
      ::close(fd);
      return std::unexpected(std::move(e));
    }
    // Between the creation and the lock a store being opened may have taken the file for
    // abandoned and removed it; then this one is not the staged file any more.
    if (!names_file(path, fd)) {
      ::close(fd);
      continue;
    }
    return StagedFile(std::move(path), fd);
  }
  return std::unexpected(error::IoError::custom(std::make_error_code(std::errc::file_exists),
                                                "too many temporary files exist at path " + quoted(dir)));
}

StagedFile::StagedFile(StagedFile&& other) noexcept : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {
  other.path_.clear();
}

StagedFile::~StagedFile() {
  // Removed while still locked, so no one else can take the name for an abandoned file meanwhile.
  if (!path_.empty()) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, error::IoError> StagedFile::sync() {
  if (::fsync(fd_) != 0) return std::unexpected(error::IoError::os_errno(errno));
  return {};
}

std::expected<void, error::IoError> StagedFile::rename_onto(const std::filesystem::path& target) {
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(error::IoError::os_errno(errno));
  path_.clear();
  ::close(std::exchange(fd_, -1));
  return {};
}

void remove_abandoned(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto path = it->path();
    if (!is_staged_name(path.filename().native())) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // A writer holds its staged file locked until the rename, so a lock taken here means none does.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lock(fd, LOCK_EX | LOCK_NB) == 0 && names_file(path, fd) &&
        ::unlink(path.c_str()) == 0) {
      sorvik_utils::log::info(kStagedFileTarget, "removed {}, left by an interrupted flush", path.string());
    }
    ::close(fd);
  }
}

}  // namespace kv_db::staged_file
