/*
 * Works out which file on disk kept a server manager from being made, and keeps that answer for
 * the whole process. Candidate paths are listed store by store, each followed by its backup, and
 * probed in that order by opening and reading them; the first that fails comes back with a reason
 * text. Listing and probing leave the kept answer alone, so a caller has to record the result
 * itself. The exported reader copies the kept answer into two C strings, and recording an empty
 * value clears it.
 */
#include "sorvik_ffi/server/file_fault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "sorvik/server_manager.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "sorvik_runtime/sorvik_statesync_utils/paths.h"

namespace sorvik_ffi_server::file_fault {
namespace {

constexpr std::string_view kFileFaultTarget = "sorvik_ffi_server::file_fault";

// Why `path` cannot be read as a regular file; none when it is absent or reads to its end.
std::optional<std::string> read_failure(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO in the file's place is reported rather than waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // An absent file is no fault, so a backup that was never written does not hide a later file
    // that cannot be read.
    if (errno == ENOENT) return std::nullopt;
    return std::string(std::strerror(errno));
  }
  std::optional<std::string> failure;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failure = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    failure = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    failure = "it is not a regular file";
  } else {
    char buffer[65536];
    // Opening can succeed where reading fails, so the contents are read through and thrown away. A
    // 150000-byte file may take reads of 65536, 65536 and 18928 bytes, then 0 ends the loop with
    // no failure set; an interrupted read is tried again.
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = std::strerror(errno);
      break;
    }
  }
  ::close(fd);
  return failure;
}

std::mutex& record_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Hands out a reference to the shared slot itself, so hold record_mutex() for as long as the
// reference is used.
std::optional<FileAtFault>& latest() {
  static std::optional<FileAtFault> file;
  return file;
}

}  // namespace

std::optional<FileAtFault> first_unopenable(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    if (auto failure = read_failure(file)) return FileAtFault{file, std::move(*failure)};
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> state_store_files(tessa_identity::AppIdentity identity, bool with_tovel) {
  using sorvik_runtime_core::sync::Origin;
  std::vector<std::filesystem::path> files;
  auto add = [&](const std::filesystem::path& store) {
    files.push_back(store);
    files.push_back(sorvik_statesync_utils::backup_filename(store));
  };
  add(sorvik_runtime::store::GlobalState::default_path(identity, Origin::Server));
  if (with_tovel) add(sorvik_statesync_tovel::TovelState::default_path(identity, Origin::Server));
  return files;
}

void record(std::optional<FileAtFault> file) {
  std::lock_guard guard(record_mutex());
  latest() = std::move(file);
}

std::optional<FileAtFault> recorded() {
  std::lock_guard guard(record_mutex());
  return latest();
}

}  // namespace sorvik_ffi_server::file_fault

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_server_manager_creation_file_fault(char** path, char** reason) {
  return sorvik_ffi_core::catch_at_boundary(sorvik_ffi_server::file_fault::kFileFaultTarget, [&] {
    if (auto bad = sorvik_ffi_core::args::first_null({{path, "path"}, {reason, "reason"}})) return *bad;
    // Both texts come from this one copy, so a creation recorded meanwhile on another thread
    // cannot pair one file's path with another's reason.
    const auto file = sorvik_ffi_server::file_fault::recorded();
    *path = file ? sorvik_ffi_core::copy_to_c_string(file->path.string()) : nullptr;
    *reason = file ? sorvik_ffi_core::copy_to_c_string(file->reason) : nullptr;
    return sorvik_ffi_core::success();
  });
}

}
