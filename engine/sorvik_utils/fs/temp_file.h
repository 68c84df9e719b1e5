// Temporary files created exclusively under random names, and the atomic replacement of a file.
// A TempFile is owned by one thread at a time; the file-system calls themselves are thread-safe.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace sorvik_utils::fs {

// The random part of a temporary file's name: this many of these characters.
inline constexpr std::size_t kTempRandomChars = 12;
inline constexpr std::string_view kTempNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// What write_atomically() puts before the random part for a target named `target_name`.
std::string temp_prefix_for(std::string_view target_name);

// A file created with O_EXCL under a fresh random name in a given directory, held locked (flock)
// for as long as it is temporary, so that remove_abandoned() of abandoned.h never takes a live
// one. It is removed when the object is destroyed unless it was moved onto its target by persist().
class TempFile {
 public:
  // Creates `dir/<prefix><12 random characters>`, retrying with a new name while one exists.
  // `mode` is applied with fchmod, so the process umask does not narrow it.
  static std::expected<TempFile, std::error_code> create_in(const std::filesystem::path& dir,
                                                            std::string_view prefix, mode_t mode = 0600);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  // The open descriptor (read-write); -1 once persisted or moved from.
  int fd() const { return fd_; }

  // Writes every byte, repeating short and interrupted writes.
  std::expected<void, std::error_code> write_all(std::string_view bytes);
  // fsync of the file's data and metadata.
  std::expected<void, std::error_code> sync();

  // Makes the file durable, renames it onto `target` (atomically replacing any file there) and
  // fsyncs the target's directory. If the rename fails the file stays temporary (and is removed
  // by the destructor). If only the final directory fsync fails, the file is already at `target`
  // and the error is still returned, since the replacement may not survive a crash.
  std::expected<void, std::error_code> persist(const std::filesystem::path& target) &&;

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void discard() noexcept;

  std::filesystem::path path_;
  int fd_ = -1;
};

// Replaces `target` with `bytes` so that readers see either the old or the new content, never a
// mix: a temporary file beside the target is written, fsynced, renamed onto it, and the directory
// is fsynced. On failure the old target is untouched and no temporary file is left.
std::expected<void, std::error_code> write_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                      mode_t mode = 0600);

// fsync of a directory, so that a rename or unlink within it is durable.
std::expected<void, std::error_code> sync_directory(const std::filesystem::path& dir);

}  // namespace sorvik_utils::fs
