// The XDG base directories of the current user (data, configuration, state, cache), derived from an
// environment handed in so that tests can describe a user without a home folder. A variable counts
// only when it holds an absolute path; otherwise its standard default under the home folder.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvik_utils::fs::base_dirs {

enum class BaseDir { Data, Config, State, Cache };

// "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME".
std::string_view variable_name(BaseDir kind);

struct Environment {
  // The value of an environment variable; none when unset.
  std::function<std::optional<std::string>(const char* name)> variable;
  // The home folder of the current user's account entry; none when there is no entry.
  std::function<std::optional<std::string>()> account_home;

  // The process environment and the password database.
  static Environment process();
};

std::optional<std::filesystem::path> home_dir(const Environment& env);

// The folder of `kind`, or why it cannot be determined.
std::expected<std::filesystem::path, std::string> base_dir(BaseDir kind, const Environment& env);

}  // namespace sorvik_utils::fs::base_dirs
