/*
 * Runs queued tasks so that an exception is either logged or carried back to a waiting caller.
 */
#include "platform/dispatch/internal/task_box.h"

#include <exception>
#include <semaphore>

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

void post_and_wait(const std::function<void(Task)>& post, const Task& task) {
  std::binary_semaphore done(0);
  std::exception_ptr failure;
  // Capturing locals by reference works because this frame waits until the release, the last use
  // of them. `post` must get the task run, or the wait never ends.
  post([&] {
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    done.release();
  });
  done.acquire();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace platform::dispatch::internal
