// The notice an observer of the controller receives: the display changed, read the controller again.
#pragma once

namespace sorvik_orivane::monitor_changes {

struct MonitorChanges {};

}  // namespace sorvik_orivane::monitor_changes
