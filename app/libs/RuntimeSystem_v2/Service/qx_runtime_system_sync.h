// A system's values as the peer sees them: the network form (private values never, one side's
// or every side's otherwise), the difference against what the peer is believed to hold, and that
// belief after a difference. A missing value travels as the null placeholder. No locks beyond
// the properties' own; callers work on one queue.
#pragma once

#include <optional>

#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_runtime_system.h"

namespace app::runtime_system {

// Truth 1 or 2: only that side's properties; any other filter: every non-private one. None when
// nothing is left; a nested system with nothing left is absent.
std::optional<QXPlistDictionary> networkPlistRepresentationForPropertyTruth(const QXRuntimeSystem& system,
                                                                             QXRuntimePropertyTruth truth);
// The non-private values that differ from `remote`, for children `remote` names; none when none.
std::optional<QXPlistDictionary> syncDiffForRemoteSystemState(const QXRuntimeSystem& system,
                                                              const QXPlistDictionary& remote);
// `remote` with the difference's entries for the children it names; others are dropped.
QXPlistDictionary updateRemoteSystemState(const QXRuntimeSystem& system, const QXPlistDictionary& remote,
                                          const QXPlistDictionary& diff);

}  // namespace app::runtime_system
