#include "app/Orivane/Orivane/qt_main_queue.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>
#include <QtCore/QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

namespace app::orivane {

QtMainQueue::QtMainQueue() {
  if (QCoreApplication::instance() == nullptr) throw std::logic_error("QtMainQueue needs the application object");
}

void QtMainQueue::post(Task task) {
  // After the application object is gone nothing would run the task.
  if (auto* app = QCoreApplication::instance()) QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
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

bool QtMainQueue::isMainThread() const {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace app::orivane
