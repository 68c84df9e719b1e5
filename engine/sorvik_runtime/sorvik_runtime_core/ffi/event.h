// The event records handed to C callers: building one for a reported keypath (its type asked of
// the runtime) and releasing both kinds.
#pragma once

#include <string_view>

#include "sorvik/runtime.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/handles.h"

namespace sorvik_runtime_core::ffi::event {

// Steps shared by the receive and step functions once they have a keypath: converts it (a zero
// byte: logged under `target`, code -2), asks the linked runtime for its type (a failure: out set
// to null and that result returned), and stores a new record through out. A runtime that is gone
// ends cleanly: success with a null record.
SorvikResult deliver(std::string_view keypath, const handles::RuntimeLink& link, std::string_view target,
                     SorvikStateSyncEvent** out);

}  // namespace sorvik_runtime_core::ffi::event
