#include "framework/Networking/Data/internal/fault_log.h"

namespace framework::networking::data::internal {

void log_assertion(std::string_view condition, std::string_view method, std::string_view message,
                   std::source_location where) {
  std::string_view file = where.file_name();
  if (const auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  log_error("Assertion failure: {} in {} on line {}:{}. {}", condition, method, file, where.line(), message);
}

}  // namespace framework::networking::data::internal
