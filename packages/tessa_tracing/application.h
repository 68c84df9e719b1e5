// The application's logger set-up, shared by the C logging export and the support tool: which
// console gets colours, and the builder both start from.
#pragma once

#include <cstdio>

#include "tessa_identity/tessa_identity.h"
#include "tessa_tracing/builder.h"
#include "tessa_tracing/level.h"

namespace tessa_tracing {

// Colours only on a terminal, and never when NO_COLOR is set to a non-empty text: a file or the
// journal must not receive escape codes.
bool console_wants_colour(std::FILE* stream);

// Colours as console_wants_colour(stdout) says, `base_level` as the default rule, the identity's
// file-name stem as base name, the HTTP client and the TLS library capped at info.
TessaTracingBuilder application_builder(const tessa_identity::TessaIdentity& identity, LevelFilter base_level);

}  // namespace tessa_tracing
