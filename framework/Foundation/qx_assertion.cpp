/*
 * Turns a failed condition and its source location into one error line in the log; nothing here
 * throws or aborts, so callers must cope with the failed condition themselves.
 */
#include "framework/Foundation/qx_assertion.h"

#include <unistd.h>

#include "framework/Foundation/qx_assertion_text.h"
#include "sorvik_utils/log.h"

namespace framework::foundation {

void log_assertion_failure(std::string_view condition, std::string_view function, std::string_view message,
                           std::source_location where) {
  sorvik_utils::log::error(
      "framework::foundation", "{}",
      QXAssertionText(condition, function, QXSourceFileName(where.file_name()), static_cast<int>(where.line()), message));
}

// Linux gives the initial thread a thread id equal to the process id.
bool is_main_thread() { return gettid() == getpid(); }

}  // namespace framework::foundation
