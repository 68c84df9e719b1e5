// Helpers of the app-profile, workspace and drawing tests: a child process that runs under a set
// process-wide application identity (which can be set once per process), and the log lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/global_identity.h"

namespace sorvik_runtime::store::testing {

// Runs `check` in a forked child whose process-wide identity is `identity`; the child exits 0
// exactly when `check` returns true. Usage: EXPECT_EXIT(under_identity(...), ExitedWithCode(0), "").
inline void under_identity(tessa_identity::AppIdentity identity, const std::function<bool()>& check) {
  if (!tessa_identity::set_global_identity(identity, tessa_identity::BuildVariant::Dev)) std::_Exit(2);
  const bool ok = check();
  std::cerr.flush();
  std::_Exit(ok ? 0 : 1);
}

// The messages of the captured records at exactly `level`.
inline std::vector<std::string> messages_at(const sorvik_utils::log::ScopedCapture& capture,
                                            sorvik_utils::log::Level level) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

// The keys of the two app-profile repositories.
inline constexpr std::string_view kMac = "workspace.app_profile_repository.mac_profiles";
inline constexpr std::string_view kWin = "workspace.app_profile_repository.win_profiles";

// The profile identifiers of `repo`, in its order.
inline std::vector<std::string> ids(const workspace::app_profiles::ProfileRepo& repo) {
  std::vector<std::string> out;
  for (const auto& [id, _] : repo.profiles) out.push_back(id);
  return out;
}

// Unsets SORVIK_RESOURCES, so that the loader takes the project's own resources/ folder.
inline void use_shipped_resources() { ::unsetenv("SORVIK_RESOURCES"); }

}  // namespace sorvik_runtime::store::testing
