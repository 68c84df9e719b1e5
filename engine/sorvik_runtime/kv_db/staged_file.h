// The temporary file of one atomic store-file write (".tmp" and 6 random letters or digits, beside
// the target, mode 0600), and the removal of those that writers killed mid-flush left behind.
//
// A staged file is locked (flock) from its creation until it is renamed or removed. The kernel
// drops the lock with its holder, so an unlocked staged file belongs to no live writer, in this
// process or another, and opening a store may remove it.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "sorvik_runtime/kv_db/error.h"

namespace kv_db::staged_file {

// True for the names staged files get.
bool is_staged_name(std::string_view file_name);

class StagedFile {
 public:
  // A new, empty, locked staged file in `dir` (an absolute path). A name already taken is drawn
  // again; after 2^31 attempts: "too many temporary files exist at path <dir>".
  static std::expected<StagedFile, error::IoError> create_in(const std::filesystem::path& dir);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the file unless it was renamed onto its target.
  ~StagedFile();

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }

  // fsync of the file.
  std::expected<void, error::IoError> sync();
  // Renames the file onto `target`, replacing it in one step, and closes it.
  std::expected<void, error::IoError> rename_onto(const std::filesystem::path& target);

 private:
  StagedFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_;
};

// Removes every staged file in `dir` that no writer holds, logging each removal; one that cannot
// be checked or removed is left. A missing directory has none.
void remove_abandoned(const std::filesystem::path& dir);

}  // namespace kv_db::staged_file
