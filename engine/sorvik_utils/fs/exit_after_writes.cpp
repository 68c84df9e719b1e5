/*
 * Delays the end of the process until its temporary files are finished. Each round lists the
 * process's open descriptors, keeps those whose path has the form of a temporary name, and probes
 * each one's lock through a fresh descriptor. The wait polls, so it needs no cooperation from the
 * writers beyond their lock.
 */
#include "sorvik_utils/fs/exit_after_writes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "sorvik_utils/fs/abandoned.h"
#include "sorvik_utils/fs/temp_file.h"

namespace sorvik_utils::fs {
namespace {

constexpr std::string_view kTmp = ".tmp";
constexpr std::size_t kStagedRandomChars = 6;

bool all_name_chars(std::string_view text) { return text.find_first_not_of(kTempNameChars) == std::string_view::npos; }

// Held by a writer: a new descriptor of the same file cannot take the lock.
bool locked_elsewhere(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a symbolic link put
  // under that name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool held = lock_file(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

bool is_temporary_name(std::string_view file_name) {
  if (!file_name.starts_with('.')) return false;
  // The last ".tmp" counts, since the target's name may contain one too: in ".a.tmp.tmp" plus 12
  // characters the target is "a.tmp".
  const auto at = file_name.rfind(kTmp);
  if (at == std::string_view::npos) return false;
  const auto random = file_name.substr(at + kTmp.size());
  if (!all_name_chars(random)) return false;
  if (at == 0) return random.size() == kStagedRandomChars;
  // A position of 1 would mean an empty target name, as in "..tmp" plus 12 characters.
  return at > 1 && random.size() == kTempRandomChars;
}

std::vector<std::filesystem::path> temporary_files_being_written() {
  std::vector<std::filesystem::path> held;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(it->path(), link_ec);
    // Sockets and pipes read as "socket:[5]", which is not absolute; an unlinked file reads with "
    // (deleted)" appended, which fails the name test.
    if (link_ec || !target.is_absolute() || !is_temporary_name(target.filename().native())) continue;
    if (locked_elsewhere(target)) held.push_back(target);
  }
  return held;
}

void exit_after_writes(int status, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  auto held = temporary_files_being_written();
  while (!held.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    held = temporary_files_being_written();
  }
  // A file renamed since the last scan no longer has this name, so its unlink just fails.
  for (const auto& path : held) ::unlink(path.c_str());
  ::_exit(status);
}

}  // namespace sorvik_utils::fs
