#include "platform/dispatch/main_queue.h"

#include <unistd.h>

#include <mutex>

#include "platform/dispatch/internal/task_box.h"
#include "platform/dispatch/run_loop_main_queue.h"

namespace platform::dispatch {
namespace {

std::mutex installed_lock;
std::shared_ptr<MainQueue> installed;

}  // namespace

bool MainQueue::runFor(Duration) { return false; }

void MainQueue::runSync(const Task& task) {
  if (isMainThread()) {
    task();
    return;
  }
  internal::post_and_wait([this](Task posted) { post(std::move(posted)); }, task);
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
