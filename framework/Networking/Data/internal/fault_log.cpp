/*
 * Builds the text of a failed assertion from its condition, method, source position and message
 * and logs it as one Error line, then returns to the caller.
 */
#include "framework/Networking/Data/internal/fault_log.h"

#include "framework/Foundation/qx_assertion_text.h"

namespace framework::networking::data::internal {

void log_assertion(std::string_view condition, std::string_view method, std::string_view message,
                   std::source_location where) {
  log_error("{}", foundation::QXAssertionText(condition, method, foundation::QXSourceFileName(where.file_name()),
                                              static_cast<int>(where.line()), message));
}

}  // namespace framework::networking::data::internal
