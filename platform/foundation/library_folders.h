// The folders of the user's Library that the object layer writes under, over the XDG base
// directories: "Logs" in $XDG_STATE_HOME, "Application Support" in $XDG_DATA_HOME, "Caches" in
// $XDG_CACHE_HOME (each with its standard default). The names below them are the caller's. Nothing
// is created; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace platform::foundation {

enum class LibraryFolder { Logs, ApplicationSupport, Caches };

// None when the folder cannot be determined (no home folder), after one Error line.
std::optional<std::filesystem::path> library_folder(LibraryFolder folder);

}  // namespace platform::foundation
