// Temporary files that a killed writer left: every writer holds its temporary file locked
// (flock) from creation until the rename, and the kernel drops the lock with its holder, so an
// unlocked temporary file of ours belongs to no live writer, in this process or another, and the
// next opening of its folder may remove it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace sorvik_utils::fs {

// flock(fd, operation), repeated while interrupted; 0 or -1 with errno.
int lock_file(int fd, int operation);

// Whether `path` still names the file open at `fd` (a remover may have taken it meanwhile).
bool names_file(const std::filesystem::path& path, int fd);

// Removes every regular file in `dir` whose name `is_ours` accepts and which no one holds locked;
// returns the paths removed. Symbolic links, folders and files that cannot be checked are left;
// a missing folder has none.
std::vector<std::filesystem::path> remove_abandoned(const std::filesystem::path& dir,
                                                    const std::function<bool(std::string_view)>& is_ours);

// Whether `file_name` is a temporary file of write_atomically() for a target named `target_name`.
bool is_temp_name_for(std::string_view target_name, std::string_view file_name);

// Removes the abandoned temporary files of write_atomically() for `target`, one Info line each;
// the paths removed.
std::vector<std::filesystem::path> remove_abandoned_temp_files(const std::filesystem::path& target);

}  // namespace sorvik_utils::fs
