// Ending the process without cutting a file write: every temporary file of ours is held open and
// locked by its writer until its rename, so the open descriptors of this process (seen through
// /proc/self/fd, whichever copy of this library the writer runs in) tell which writes are still
// in progress.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

namespace sorvik_utils::fs {

// Whether `file_name` has the form of one of our temporary files: ".tmp" and 6 name characters
// (a store's staged file) or "." <target> ".tmp" and 12 (write_atomically()).
bool is_temporary_name(std::string_view file_name);

// The temporary files of ours that this process holds open and locked: writes in progress.
std::vector<std::filesystem::path> temporary_files_being_written();

// _exit(status) once no write of ours is in progress, or after `limit`; a temporary file still held
// then is removed first, since its writer ends with the process.
[[noreturn]] void exit_after_writes(int status, std::chrono::milliseconds limit);

}  // namespace sorvik_utils::fs
