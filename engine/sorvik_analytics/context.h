// The context object sent with every analytics message, built once per session.
#pragma once

#include <optional>
#include <string>

#include "sorvik_utils/json/value.h"
#include "tessa_sysinfo/machine.h"
#include "tessa_sysinfo/system_version.h"

namespace sorvik_analytics {

struct AnalyticsAppInfo {
  std::string name;
  std::string version;
  std::string build;
  std::string namespace_;  // the bundle identifier
};

namespace context {

inline constexpr std::string_view kLibraryName = "sorvik_analytics";
inline constexpr std::string_view kLibraryVersion = "0.1.0";
inline constexpr std::string_view kDeviceType = "linux";

// "app", "device" (only with a machine description), "library", "os" and "sessionId"; members
// sorted by name at every level, as the JSON value keeps them.
sorvik_utils::json::Value build_context(const AnalyticsAppInfo& app, const std::string& session_id,
                                        const tessa_sysinfo::SystemVersion& system,
                                        const std::optional<tessa_sysinfo::machine::MachineInfo>& machine);

}  // namespace context
}  // namespace sorvik_analytics
