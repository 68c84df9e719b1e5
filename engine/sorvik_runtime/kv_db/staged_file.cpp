/*
 * Creates the temporary file of an atomic store write and keeps it exclusively locked for as long
 * as it carries its temporary name. create_in draws random names until one is created, locked and
 * still found in the directory. The caller then writes through fd(), calls sync() and ends with
 * rename_onto(), which takes the file out of the object's care. If that last step is not reached,
 * the destructor deletes the file. remove_abandoned recognises leftovers by is_staged_name.
 */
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

#include "sorvik_utils/fs/abandoned.h"
#include "sorvik_utils/fs/temp_file.h"
#include "sorvik_utils/log.h"

namespace kv_db::staged_file {
namespace {

constexpr std::string_view kStagedFileTarget = "kv_db::flusher";
constexpr std::string_view kPrefix = ".tmp";
constexpr std::size_t kRandomChars = 6;
constexpr std::string_view kNameChars = sorvik_utils::fs::kTempNameChars;

std::string random_name() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kNameChars.size() - 1);
  std::string name(kPrefix);
  for (std::size_t i = 0; i < kRandomChars; ++i) name += kNameChars[pick(rng)];
  return name;
}

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

using sorvik_utils::fs::lock_file;
using sorvik_utils::fs::names_file;

}  // namespace

// The length must match exactly, 4 + 6 = 10, so ".tmpAb12Cd" passes while ".tmpfile", with 8, does
// not. Removal relies on this to pass over other files.
bool is_staged_name(std::string_view file_name) {
  if (file_name.size() != kPrefix.size() + kRandomChars || !file_name.starts_with(kPrefix)) return false;
  return file_name.substr(kPrefix.size()).find_first_not_of(kNameChars) == std::string_view::npos;
}

std::expected<StagedFile, error::IoError> StagedFile::create_in(const std::filesystem::path& dir) {
  for (std::uint64_t attempt = 0; attempt < (std::uint64_t{1} << 31); ++attempt) {
    auto path = dir / random_name();
    // O_EXCL refuses a name that exists, even a symbolic link. O_CLOEXEC keeps the descriptor, and
    // the flock tied to it, out of programs started by exec, which could otherwise hold the lock
    // after this writer has died.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == EADDRINUSE) continue;
      auto e = error::IoError::os_errno(errno);
      e.message += " at path " + quoted(path);
      return std::unexpected(std::move(e));
    }
    if (lock_file(fd, LOCK_EX) != 0) {
      // Taken before unlink and close, since either may overwrite errno.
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
  // A moved-from path has an unspecified value; a name left in it would let the other object's
  // destructor delete the file now owned here.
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
  // Cleared only after success, so a failed rename leaves the name for the destructor to remove.
  path_.clear();
  ::close(std::exchange(fd_, -1));
  return {};
}

void remove_abandoned(const std::filesystem::path& dir) {
  for (const auto& path : sorvik_utils::fs::remove_abandoned(dir, is_staged_name)) {
    sorvik_utils::log::info(kStagedFileTarget, "removed {}, left by an interrupted flush", path.string());
  }
}

}  // namespace kv_db::staged_file
