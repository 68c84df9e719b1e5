/*
 * Appends lines to one file per UTC day and keeps the number of files bounded. write() only
 * gathers lines in memory, and flush() hands them to the descriptor. The clock is read at each
 * write; the first line at or after the stored midnight flushes, deletes old files and opens the
 * new day's file, in that order. Descriptor, pending lines and switch time are shared without a
 * lock, so calls must not overlap.
 */
#include "tessa_tracing/rolling_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "sorvik_utils/fs/write_all.h"
#include "tessa_tracing/lines.h"

namespace tessa_tracing {
namespace {

struct Candidate {
  std::int64_t seconds;
  std::uint32_t nanoseconds;
  std::filesystem::path path;
};

// Birth time where the file system keeps one, else modification time; none when unreadable.
std::optional<Candidate> aged(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) return std::nullopt;
  // The mask tells which times the file system really supplied.
  const auto& time = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  return Candidate{time.tv_sec, time.tv_nsec, path};
}

}  // namespace

std::string log_file_name(std::string_view prefix, std::string_view date) {
  std::string name;
  if (!prefix.empty()) {
    name += prefix;
    name += '.';
  }
  name += date;
  name += '.';
  name += kLogSuffix;
  return name;
}

std::expected<std::unique_ptr<RollingFile>, Error> RollingFile::create(std::filesystem::path dir, std::string prefix,
                                                                       Clock clock) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(Error::appender("failed to create log directory", ec.value()));
  std::unique_ptr<RollingFile> file(new RollingFile(std::move(dir), std::move(prefix), std::move(clock)));
  // Opening here, not at the first line, lets the caller learn of a failure.
  if (const int code = file->open_for(file->clock_())) {
    return std::unexpected(Error::appender("failed to create initial log file", code));
  }
  return file;
}

RollingFile::~RollingFile() {
  flush();
  if (fd_ >= 0) ::close(fd_);
}

int RollingFile::open_for(TimePoint now) {
  auto path = dir_ / log_file_name(prefix_, utc_date(now));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  // The old file is closed only once the new one is open, so a failed open leaves it usable.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  path_ = std::move(path);
  next_switch_ = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(1);
  return 0;
}

void RollingFile::write(std::string_view line) {
  const TimePoint now = clock_();
  if (now >= next_switch_) {
    // Lines taken before midnight belong in the old file, so they go out before the descriptor
    // changes.
    flush();
    prune();
    // After a failed open the next try comes at the following midnight, not at each line.
    if (open_for(now) != 0) next_switch_ = std::chrono::floor<std::chrono::days>(now) + std::chrono::days(1);
  }
  pending_ += line;
}

void RollingFile::flush() {
  // A line that cannot be written is dropped, as a full queue drops it: logging never fails.
  if (fd_ >= 0) (void)sorvik_utils::fs::write_all(fd_, pending_);
  // Cleared even after a failed write, so that lines do not pile up in memory.
  pending_.clear();
}

void RollingFile::prune() {
  std::vector<Candidate> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_error;
    // is_regular_file() follows links, so links need their own check.
    if (!it->is_regular_file(status_error) || it->is_symlink(status_error)) continue;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix_) || !name.ends_with(kLogSuffix)) continue;
    if (auto file = aged(it->path())) files.push_back(std::move(*file));
  }
  if (files.size() < kMaxLogFiles) return;
  std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.seconds, a.nanoseconds, a.path) < std::tie(b.seconds, b.nanoseconds, b.path);
  });
  // Leaves room for the file about to be opened: of 9 files 3 are removed, 6 stay, and the new one
  // makes 7. The return above keeps this at 1 or more.
  const std::size_t excess = files.size() - (kMaxLogFiles - 1);
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code ignored;  // an undeletable file stays; the next switch tries again
    std::filesystem::remove(files[i].path, ignored);
  }
}

}  // namespace tessa_tracing
