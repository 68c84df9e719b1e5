// The display product's service and device states, under "vexa".
#pragma once

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

// In the type-erased row accessors, arrangement widens to std::uint64_t and fromRow narrows it
// back to 32 bits; the flags and setupProgress keep their own types.
#define TR_VEXA_KEYS(K)                                   \
  K(serviceDidInit, ServiceDidInit, RW, bool)            \
  K(devicePlugged, DevicePlugged, RW, bool)              \
  K(displayStreamable, DisplayStreamable, RW, bool)      \
  K(reconfiguring, Reconfiguring, RW, bool)              \
  K(testMode, TestMode, RW, bool)                        \
  K(telepromptMode, TelepromptMode, RW, bool)            \
  K(retinaEnabled, RetinaEnabled, RW, bool)              \
  K(arrangement, Arrangement, RW, std::uint32_t)         \
  K(setupProgress, SetupProgress, RW, float)             \
  K(shouldReplug, ShouldReplug, RW, bool)

// The keys' getters and setters go directly to getProperty and setProperty with no cached copy, so
// a further state needs only a row in the table above.
class TRVexaSystem final : public QXCoreStateSystem {
  TR_NODE_BASICS(TRVexaSystem, "vexa")
  TR_NODE_KEYS(TR_VEXA_KEYS)
};

}  // namespace app::runtime_system
