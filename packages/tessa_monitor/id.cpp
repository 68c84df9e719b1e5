/*
 * Looks up the main display's id and formats ids as text; the display list is dereferenced
 * directly, so callers must pass a non-null one.
 */
#include "tessa_monitor/id.h"

#include <fmt/format.h>

namespace tessa_monitor::id {

MonitorId MonitorId::main(const std::shared_ptr<platform::coregraphics::DisplayList>& list) {
  return MonitorId{list->main_display_id()};
}

std::string MonitorId::to_string() const { return fmt::format("{}", value); }
std::string MonitorId::debug() const { return fmt::format("MonitorId({})", value); }

}  // namespace tessa_monitor::id
