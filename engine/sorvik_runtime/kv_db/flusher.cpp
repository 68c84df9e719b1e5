#include "sorvik_runtime/kv_db/flusher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>

#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/kv_db/staged_file.h"
#include "sorvik_utils/fs/temp_file.h"
#include "sorvik_utils/log.h"

namespace kv_db::flusher {
namespace {

constexpr std::string_view kTarget = "kv_db::flusher";
std::atomic<detail::StepHook> step_hook{nullptr};

void step(std::string_view what, const std::filesystem::path& path) {
  if (auto hook = step_hook.load(std::memory_order_relaxed)) hook(what, path);
}

// Writes every byte at the descriptor's position; a write that stores nothing is a failure.
std::expected<void, error::IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error::IoError::os_errno(errno));
    }
    if (n == 0) {
      return std::unexpected(
          error::IoError::custom(std::make_error_code(std::errc::io_error), "failed to write whole buffer"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, error::IoError> write_atomically(const std::filesystem::path& dir,
                                                     const std::filesystem::path& target, std::string_view bytes) {
  auto staged = staged_file::StagedFile::create_in(dir);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (auto w = write_all(staged->fd(), bytes); !w) return w;
  // The data must be on disk before the rename makes it the store file.
  if (auto s = staged->sync(); !s) return s;
  step("file", staged->path());
  if (auto r = staged->rename_onto(target); !r) return r;
  step("rename", target);
  if (auto d = sorvik_utils::fs::sync_directory(dir); !d) {
    // The file is in place; only the durability of the rename is in doubt.
    sorvik_utils::log::warn(kTarget, "failed to sync directory {} after flushing KvDb: {}", dir.string(),
                            error::IoError::os(d.error()).message);
  } else {
    step("directory", dir);
  }
  return {};
}

}  // namespace

namespace detail {

void set_step_hook(StepHook hook) { step_hook.store(hook); }

// Rewrites the target in place. Room for the whole content is reserved before the first byte
// changes, so running out of space fails without touching the old content.
std::expected<void, error::IoError> write_in_place(const std::filesystem::path& target, std::string_view bytes) {
  // A symbolic link in the store file's place is refused: following it would write the store (and
  // its mode) into whatever file the link names.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(error::IoError::os_errno(errno));
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(error::IoError::os_errno(err));
  };
  (void)::fchmod(fd, 0600);  // the store holds secrets; tightening is best effort on foreign files
  if (!bytes.empty()) {
    int r = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
    if (r != 0 && r != EOPNOTSUPP && r != EINVAL) return fail(r);
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) {
      ::close(fd);
      return std::unexpected(
          error::IoError::custom(std::make_error_code(std::errc::io_error), "failed to write whole buffer"));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return fail(errno);
  if (::fsync(fd) != 0) return fail(errno);
  ::close(fd);
  return {};
}

}  // namespace detail

std::expected<void, error::Error> Flusher::flush_db(const kv::KvDb& db) {
  if (!db.path()) return {};
  auto encoded = db.as_encoded(json::Format::Compact);
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  if (auto w = flush_bytes(*db.path(), *encoded); !w) return std::unexpected(error::Error(std::move(w.error())));
  return {};
}

std::expected<void, error::IoError> Flusher::flush_bytes(const std::filesystem::path& target, std::string_view bytes) {
  if (target.empty() || !target.has_filename()) {
    sorvik_utils::log::error(kTarget, "path must be in a parent directory");
    std::fputs("path must be in a parent directory\n", stderr);
    std::abort();
  }
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(error::IoError::os(ec));
  auto abs_dir = std::filesystem::absolute(dir, ec);
  if (ec) abs_dir = dir;

  auto atomic = write_atomically(abs_dir, target, bytes);
  if (atomic) return {};
  sorvik_utils::log::error(kTarget, "failed to flush KvDb atomically: {}, trying fallback flush",
                           atomic.error().message);
  return detail::write_in_place(target, bytes);
}

}  // namespace kv_db::flusher
