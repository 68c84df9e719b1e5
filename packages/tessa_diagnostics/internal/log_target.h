// The log target of the package's lines.
#pragma once

#include <string_view>

namespace tessa_diagnostics::internal {

inline constexpr std::string_view kLogTarget = "tessa_diagnostics";

}  // namespace tessa_diagnostics::internal
