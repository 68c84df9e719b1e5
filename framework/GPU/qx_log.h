// The framework's log call of the object layer: a level (1 Error, 3 Info), the calling source
// position and a component, into the engine's log. Safe from any thread.
#pragma once

#include <string_view>

namespace framework::gpu {

void QXLog(int level, const char* file, int line, const char* component, std::string_view message);

}  // namespace framework::gpu
