#include "platform/dispatch/main_queue.h"

#include <unistd.h>

#include <exception>
#include <mutex>
#include <semaphore>

#include "platform/dispatch/run_loop_main_queue.h"

namespace platform::dispatch {
namespace {

std::mutex installed_lock;
std::shared_ptr<MainQueue> installed;

}  // namespace

void MainQueue::runSync(const Task& task) {
  if (isMainThread()) {
    task();
    return;
  }
  std::binary_semaphore done(0);
  std::exception_ptr failure;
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

std::shared_ptr<MainQueue> main_queue() {
  std::lock_guard guard(installed_lock);
  if (!installed) installed = std::make_shared<RunLoopMainQueue>(system_dispatch_clock(), ::getpid());
  return installed;
}

void install_main_queue(std::shared_ptr<MainQueue> queue) {
  std::lock_guard guard(installed_lock);
  installed = std::move(queue);
}

}  // namespace platform::dispatch
