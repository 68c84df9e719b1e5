// The state layer's Error lines: every message is handed to the object layer's error log as
// literal text, never as a format, with the calling file and line as its origin. Tests may put a
// recorder in its place. Safe from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace app::state_sync {

void log_error(std::string_view file, int line, std::string_view message);

// Receives every line in place of the object layer's log while installed; an empty function
// restores the log. The recorder is called on the logging thread.
using ErrorLogRecorder = std::function<void(std::string_view file, int line, std::string_view message)>;
void set_error_log_recorder(ErrorLogRecorder recorder);

}  // namespace app::state_sync
