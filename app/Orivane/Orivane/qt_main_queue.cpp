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
  if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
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
  loop.exec();
  return true;
}

bool QtMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

}  // namespace app::orivane
