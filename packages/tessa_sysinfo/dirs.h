// The per-user folders under which the framework keeps its files. On Linux they are the XDG base
// directories: a variable's value counts only when it is an absolute path, otherwise its standard
// default under the home folder is used. Every call reads the environment afresh, creates nothing
// on disk (callers create the sub-folders they need when they first write) and may run on any
// thread. A folder that cannot be determined is none, after one error log line.
#pragma once

#include <filesystem>
#include <optional>

namespace tessa_sysinfo::dirs {

// The application-data folder itself, with no sub-folder: $XDG_DATA_HOME or ~/.local/share.
// Store files and the pairing store are placed under it.
std::optional<std::filesystem::path> data_dir();

// The preferences folder: $XDG_CONFIG_HOME or ~/.config. The older property-list state is
// looked for there.
std::optional<std::filesystem::path> config_dir();

// The logs folder: $XDG_STATE_HOME or ~/.local/state. Log files, installer logs, trace files and
// the metrics database of the diagnostics report live under it.
std::optional<std::filesystem::path> log_dir();

// The caches folder: $XDG_CACHE_HOME or ~/.cache. Files that may be deleted at any time.
std::optional<std::filesystem::path> cache_dir();

// Exactly log_dir(): the logs folder, not the user's desktop.
std::optional<std::filesystem::path> desktop_dir();

// The current user's home folder: $HOME when it is an absolute path, else the account's entry.
std::optional<std::filesystem::path> home_dir();

}  // namespace tessa_sysinfo::dirs
