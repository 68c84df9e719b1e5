// The identity's log folder as the log set-up writes into it, for the log diagnostics.
#pragma once

#include <fmt/core.h>

#include <optional>
#include <string>
#include <string_view>

#include "tessa_identity/tessa_identity.h"

namespace tessa_diagnostics::internal {

// The pattern "<folder>/<stem>*<extension>" of the folder the log set-up uses for `identity`, the
// literal parts escaped; logs `using_folder` with the folder's debug form. None, after the
// warning `missing` with the stem, when the user's log folder is unknown.
std::optional<std::string> identity_log_pattern(const tessa_identity::TessaIdentity& identity,
                                                std::string_view extension,
                                                fmt::format_string<const std::string&> missing,
                                                fmt::format_string<std::string> using_folder);

}  // namespace tessa_diagnostics::internal
