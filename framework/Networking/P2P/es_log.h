// Log helpers of the peer-to-peer classes for what outsiders decide: a line a peer or a missing
// interface can repeat at will goes through a sorvik_utils::log::RateLimit of its call site, and a
// text the peer chose is escaped before it reaches a line.
#pragma once

#include <string>
#include <string_view>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "sorvik_utils/escaped_text.h"
#include "sorvik_utils/log.h"

namespace framework::networking::p2p {

using connectivity::internal::log_limited;

// A peer-given text (its name, its peer id) as a log line may show it: control characters and
// backslashes escaped, so that it can neither end the line nor forge the next.
inline std::string peerText(std::string_view text) { return sorvik_utils::escaped_text::escaped(text); }

}  // namespace framework::networking::p2p
