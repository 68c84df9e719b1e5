#include "app/Orivane/Orivane/qt_main_queue.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

namespace app::orivane {

QtMainQueue::QtMainQueue() : mainThread_(std::this_thread::get_id()) {
  if (QCoreApplication::instance() == nullptr) throw std::logic_error("QtMainQueue needs the application object");
}

void QtMainQueue::post(Task task) {
  std::shared_lock guard(lock_);
  // After the application object is gone nothing would run the task.
  if (closed_) return;
  if (auto* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        app, [nesting = nesting_, task = std::move(task)]() mutable {
          // Inside a wait, or behind tasks held back by one: in order, after the waiting task.
          if (nesting->depth > 0 || !nesting->held.empty()) {
            nesting->held.push_back(std::move(task));
            if (nesting->depth == 0) drainHeld(*nesting);
            return;
          }
          task();
        },
        Qt::QueuedConnection);
  }
}

void QtMainQueue::drainHeld(Nesting& nesting) {
  if (nesting.draining) return;
  nesting.draining = true;
  // A held task that waits itself holds back what comes meanwhile; it runs after, in order.
  while (nesting.depth == 0 && !nesting.held.empty()) {
    auto task = std::move(nesting.held.front());
    nesting.held.pop_front();
    task();
  }
  nesting.draining = false;
}

void QtMainQueue::close() {
  std::unique_lock guard(lock_);
  closed_ = true;
}

platform::dispatch::Cancellable QtMainQueue::postAfter(platform::dispatch::Duration delay, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(delay < platform::dispatch::Duration::zero()
                                                                      ? platform::dispatch::Duration::zero()
                                                                      : delay);
  // A timer belongs to the thread that starts it, so it is started from the GUI thread.
  post([cancelled, wait, task = std::move(task)]() mutable {
    QTimer::singleShot(wait, QCoreApplication::instance(), [cancelled, task = std::move(task)] {
      if (!cancelled->load()) task();
    });
  });
  return platform::dispatch::Cancellable(cancelled);
}

bool QtMainQueue::runFor(platform::dispatch::Duration interval) {
  if (!isMainThread() || QCoreApplication::instance() == nullptr) return false;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(interval, platform::dispatch::Duration::zero()));
  QEventLoop loop;
  // Precise: the key waits step by the millisecond.
  QTimer::singleShot(wait, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  ++nesting_->depth;
  loop.exec();
  --nesting_->depth;
  // What was held back runs once the waiting task has returned, before later posts.
  if (nesting_->depth == 0 && !nesting_->held.empty()) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [nesting = nesting_] { if (nesting->depth == 0) drainHeld(*nesting); },
        Qt::QueuedConnection);
  }
  return true;
}

bool QtMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

}  // namespace app::orivane
