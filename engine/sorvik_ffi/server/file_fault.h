// The file at fault when a server manager could not be made: found from the failure, kept for the
// process, and handed out by sorvik_server_manager_creation_file_fault. The constructors' result
// carries only a code and a text, and the application reads the record on another thread than
// the one that made the manager, so it is kept process-wide under a lock.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "tessa_key_store/error.h"
#include "tessa_identity/app_identity.h"

namespace sorvik_ffi_server::file_fault {

using tessa_key_store::FileAtFault;

// The first of `files` that exists but cannot be opened and read to its end as a regular file;
// none when each is readable or absent. Only looks: nothing is changed.
std::optional<FileAtFault> first_unopenable(const std::vector<std::filesystem::path>& files);

// The state stores a server of `identity` opens (each with its backup), in the order it opens them.
std::vector<std::filesystem::path> state_store_files(tessa_identity::AppIdentity identity, bool with_tovel);

// The latest creation's file at fault: set by each creation, none after a success.
void record(std::optional<FileAtFault> file);
std::optional<FileAtFault> recorded();

}  // namespace sorvik_ffi_server::file_fault
