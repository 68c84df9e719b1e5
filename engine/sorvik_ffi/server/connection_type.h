// sorvik_session_connection_type_t and the engine's adapter types.
#pragma once

#include <optional>
#include <string>

#include "sorvik/connection_type.h"
#include "sorvik_net/connectivity/resolved_adapter_type.h"

namespace sorvik_ffi_server::connection_type {

using sorvik_net::connectivity::ResolvedAdapterType;

// "Wired", "Net4", "Net6", "P2PWiFi", "P2PUSB"; a value outside the enumeration as its number.
std::string name(sorvik_session_connection_type_t type);

// The type reported for a link of this adapter.
sorvik_session_connection_type_t from_adapter(ResolvedAdapterType adapter);

// The one adapter a type stands for: only the two peer-to-peer types name exactly one.
std::optional<ResolvedAdapterType> unambiguous_adapter(sorvik_session_connection_type_t type);

}  // namespace sorvik_ffi_server::connection_type
