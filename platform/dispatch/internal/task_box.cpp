#include "platform/dispatch/internal/task_box.h"

#include <exception>

#include "sorvik_utils/log.h"

namespace platform::dispatch::internal {

void run_task(const Task& task, std::string_view target) {
  try {
    task();
  } catch (const std::exception& error) {
    sorvik_utils::log::error(target, "A queued task failed: {}", error.what());
  } catch (...) {
    sorvik_utils::log::error(target, "A queued task failed");
  }
}

}  // namespace platform::dispatch::internal
