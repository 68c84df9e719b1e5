// Assertion texts of the object layer: a failed condition is logged at error level with where it
// failed, and execution goes on. Safe from any thread.
#pragma once

#include <source_location>
#include <string_view>

namespace framework::foundation {

void log_assertion_failure(std::string_view condition, std::string_view function, std::string_view message,
                           std::source_location where = std::source_location::current());

// Whether the caller runs on the process's initial thread.
bool is_main_thread();

}  // namespace framework::foundation
