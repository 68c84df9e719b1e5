// A system's values as the storage file keeps them: transient values never, private ones always
// eligible, only what differs from the defaults unless an atomic system differs anywhere, in
// which case all of it. A missing value is kept as the null placeholder.
#pragma once

#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_runtime_system.h"

namespace app::runtime_system {

// Truth 1 or 2: that side's and the private properties; any other filter: all of them. An empty
// dictionary when nothing is to be kept.
QXPlistDictionary persistentPlistRepresentationForTruth(const QXRuntimeSystem& system, QXRuntimePropertyTruth truth);

}  // namespace app::runtime_system
