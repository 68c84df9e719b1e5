// Code 3008 of a raw engine call, thrown as the "SorvikCorePanic" exception with the engine's text.
#pragma once

#include "framework/Runtime/qx_sorvik_core_result.h"

namespace framework::networking::connectivity::internal {

void raise_if_core_panic(const runtime::QXSorvikCoreResult& result);

}  // namespace framework::networking::connectivity::internal
