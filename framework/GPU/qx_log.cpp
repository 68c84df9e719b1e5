/*
 * Forwards a message to the engine's log, with a default component name when none is given.
 */
#include "framework/GPU/qx_log.h"

#include "sorvik_utils/log.h"

namespace framework::gpu {

void QXLog(int level, const char* /*file*/, int /*line*/, const char* component, std::string_view message) {
  namespace log = sorvik_utils::log;
  // Level 0 becomes 1 and 9 becomes 5.
  const int clamped = level < 1 ? 1 : (level > 5 ? 5 : level);
  log::write(static_cast<log::Level>(clamped), component != nullptr ? component : "framework::gpu", message);
}

}  // namespace framework::gpu
