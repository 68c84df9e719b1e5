/*
 * Works out where a user's files of each kind belong. base_dir() asks the Environment for the
 * kind's own variable first and turns to home_dir() only when that gives no absolute path, so a
 * missing home is an error only when it is needed. No folder is created or checked for existence
 * here.
 */
#include "sorvik_utils/fs/base_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <vector>

namespace sorvik_utils::fs::base_dirs {
namespace {

bool is_absolute(const std::optional<std::string>& value) { return value && !value->empty() && value->front() == '/'; }

std::optional<std::string> password_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no fixed limit; 16384 bytes is then the starting size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles while the entry does not fit: from 16384 it reaches 1048576 after six
    // rounds, and a further ERANGE then counts as no home.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    // pw_dir points into the local buffer, so the text is copied before the buffer goes away.
    return std::string(found->pw_dir);
  }
}

}  // namespace

std::string_view variable_name(BaseDir kind) {
  switch (kind) {
    case BaseDir::Data: return "XDG_DATA_HOME";
    case BaseDir::Config: return "XDG_CONFIG_HOME";
    case BaseDir::State: return "XDG_STATE_HOME";
    case BaseDir::Cache: return "XDG_CACHE_HOME";
  }
  return "XDG_DATA_HOME";
}

Environment Environment::process() {
  return Environment{
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      &password_database_home,
  };
}

std::optional<std::filesystem::path> home_dir(const Environment& env) {
  // An empty or relative HOME is treated like an unset one, and the account entry is asked
  // instead.
  if (auto home = env.variable("HOME"); is_absolute(home)) return std::filesystem::path(*home);
  if (auto home = env.account_home(); is_absolute(home)) return std::filesystem::path(*home);
  return std::nullopt;
}

std::expected<std::filesystem::path, std::string> base_dir(BaseDir kind, const Environment& env) {
  // A relative or empty value is invalid by the XDG rules and is ignored.
  if (auto value = env.variable(std::string(variable_name(kind)).c_str()); is_absolute(value)) {
    return std::filesystem::path(*value);
  }
  auto home = home_dir(env);
  if (!home) {
    return std::unexpected(std::string("no home folder is known (HOME is not an absolute path and the user account has none)"));
  }
  switch (kind) {
    case BaseDir::Data: return *home / ".local" / "share";
    case BaseDir::Config: return *home / ".config";
    case BaseDir::State: return *home / ".local" / "state";
    case BaseDir::Cache: return *home / ".cache";
  }
  // Reached only by a value outside the enumerators; it matches the fallback of variable_name().
  return *home / ".local" / "share";
}

}  // namespace sorvik_utils::fs::base_dirs
