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
  stopped_->store(true);
}

void QtMainQueue::onGuiThread(Task start) {
  // A timer belongs to the thread that starts it. Outside a wait it starts at once, without a
  // posted call; one made in a wait starts after the waiting task, as its posted tasks run.
  if (!isMainThread() || nesting_->depth > 0) {
    post(std::move(start));
    return;
  }
  std::shared_lock guard(lock_);
  if (!closed_ && QCoreApplication::instance() != nullptr) start();
}

platform::dispatch::Cancellable QtMainQueue::postAfter(platform::dispatch::Duration delay, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(delay < platform::dispatch::Duration::zero()
                                                                      ? platform::dispatch::Duration::zero()
                                                                      : delay);
  onGuiThread([cancelled, wait, task = std::move(task)]() mutable {
    QTimer::singleShot(wait, QCoreApplication::instance(), [cancelled, task = std::move(task)] {
      if (!cancelled->load()) task();
    });
  });
  return platform::dispatch::Cancellable(cancelled);
}

platform::dispatch::TimerRegistration QtMainQueue::scheduleRepeating(platform::dispatch::Duration interval,
                                                                     Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const auto every = std::chrono::ceil<std::chrono::milliseconds>(platform::dispatch::repeating_interval(interval));
  onGuiThread([cancelled, stopped = stopped_, every, task = std::move(task)]() mutable {
    auto* timer = new QTimer(QCoreApplication::instance());
    // As a single shot of the same interval would be: to the millisecond below two seconds.
    timer->setTimerType(every < std::chrono::seconds(2) ? Qt::PreciseTimer : Qt::CoarseTimer);
    const auto ended = [cancelled, stopped] { return cancelled->load() || stopped->load(); };
    QObject::connect(timer, &QTimer::timeout, timer, [timer, ended, task = std::move(task)] {
      if (!ended()) task();
      // A run that ends its own timer leaves no step after it.
      if (ended()) {
        timer->stop();
        timer->deleteLater();
      }
    });
    timer->start(every);
  });
  return platform::dispatch::TimerRegistration(platform::dispatch::Cancellable(cancelled));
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
