/*
 * Deletes temporary files whose writer is gone, using a file lock as the test of life.
 * remove_abandoned_temp_files derives folder and name pattern from the target and passes
 * is_temp_name_for as the filter to remove_abandoned. That function opens each match, tries to
 * lock it and unlinks it only while the name still leads to the locked file.
 */
#include "sorvik_utils/fs/abandoned.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "sorvik_utils/fs/temp_file.h"
#include "sorvik_utils/log.h"

namespace sorvik_utils::fs {

int lock_file(int fd, int operation) {
  int r;
  do {
    r = ::flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

// lstat does not follow links, so a symbolic link put in the file's place counts as a different
// file.
bool names_file(const std::filesystem::path& path, int fd) {
  struct stat by_fd {}, by_name {};
  if (::fstat(fd, &by_fd) != 0 || ::lstat(path.c_str(), &by_name) != 0) return false;
  return by_fd.st_dev == by_name.st_dev && by_fd.st_ino == by_name.st_ino;
}

std::vector<std::filesystem::path> remove_abandoned(const std::filesystem::path& dir,
                                                    const std::function<bool(std::string_view)>& is_ours) {
  std::vector<std::filesystem::path> removed;
  std::error_code ec;
  // An error while opening or advancing the listing ends the loop, and the paths removed so far
  // are still returned.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto path = it->path();
    if (!is_ours(path.filename().native())) continue;
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO without a
    // writer from hanging it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // The order matters: unlink works by name, so the name is compared after the lock is held, in
    // case the file was renamed or replaced since the open. LOCK_NB skips a file in use instead of
    // waiting for its writer.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lock_file(fd, LOCK_EX | LOCK_NB) == 0 && names_file(path, fd) &&
        ::unlink(path.c_str()) == 0) {
      removed.push_back(path);
    }
    ::close(fd);
  }
  return removed;
}

bool is_temp_name_for(std::string_view target_name, std::string_view file_name) {
  const std::string prefix = temp_prefix_for(target_name);
  // The exact length check comes first, so the rest after the prefix is precisely the random part.
  if (file_name.size() != prefix.size() + kTempRandomChars || !file_name.starts_with(prefix)) return false;
  return file_name.substr(prefix.size()).find_first_not_of(kTempNameChars) == std::string_view::npos;
}

std::vector<std::filesystem::path> remove_abandoned_temp_files(const std::filesystem::path& target) {
  const std::string name = target.filename().string();
  if (name.empty()) return {};
  const auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  auto removed = remove_abandoned(dir, [&](std::string_view file_name) { return is_temp_name_for(name, file_name); });
  for (const auto& path : removed) log::info("sorvik_utils::fs", "removed {}, left by an interrupted write", path.string());
  return removed;
}

}  // namespace sorvik_utils::fs
