/*
 * Implements the shared behaviour of runtime objects: identity, parent, copying, equality and
 * change notices. The callback queue and log sink are process-wide and sit behind one lock, while
 * each object guards its parent and its observers with separate locks. A change notice picks the
 * queue, moves to its thread if needed, then calls a snapshot of the observers.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_runtime_object.h"

#include <utility>
#include <vector>

namespace app::runtime_system {
namespace {

struct RuntimeEnvironment {
  std::mutex lock;
  std::shared_ptr<platform::dispatch::MainQueue> queue;
  framework::foundation::QXLogSink sink;
};

RuntimeEnvironment& environment() {
  static RuntimeEnvironment shared;
  return shared;
}

}  // namespace

// The callback asks for the log at each line instead of keeping a writer, so a sink installed
// after the object was made is still used.
QXRuntimeObject::QXRuntimeObject(std::string identifier)
    : identifier_(std::move(identifier)),
      observers_([](framework::foundation::QXLogLevel level, std::string_view, int, const std::string& message) {
        QXRuntimeObject::log().write(level, message);
      }) {}

std::shared_ptr<platform::dispatch::MainQueue> QXRuntimeObject::observerCallbackQueue() {
  auto& shared = environment();
  std::lock_guard held(shared.lock);
  // Filled in on first use; installing a null queue therefore brings the main queue back at the
  // next call.
  if (!shared.queue) shared.queue = platform::dispatch::main_queue();
  return shared.queue;
}

void QXRuntimeObject::setObserverCallbackQueue(std::shared_ptr<platform::dispatch::MainQueue> queue) {
  auto& shared = environment();
  std::lock_guard held(shared.lock);
  shared.queue = std::move(queue);
}

framework::foundation::QXLogWriter QXRuntimeObject::log() {
  auto& shared = environment();
  std::lock_guard held(shared.lock);
  return framework::foundation::QXLogWriter(shared.sink);
}

void QXRuntimeObject::setLogSink(framework::foundation::QXLogSink sink) {
  auto& shared = environment();
  std::lock_guard held(shared.lock);
  shared.sink = std::move(sink);
}

// Null when no parent was set or the parent has been destroyed.
std::shared_ptr<QXRuntimeObject> QXRuntimeObject::parent() const {
  std::lock_guard held(parentLock_);
  return parent_.lock();
}

void QXRuntimeObject::setParent(const std::shared_ptr<QXRuntimeObject>& parent) {
  std::lock_guard held(parentLock_);
  parent_ = parent;
}

bool QXRuntimeObject::isEqual(const QXRuntimeObject& other) const {
  if (&other == this) return true;
  // The cheap tests come first, so property-list values are built only for objects of a fitting
  // class and equal identifier.
  if (!isKindOfReceiverClass(other) || identifier_ != other.identifier_) return false;
  return plistValue() == other.plistValue();
}

std::shared_ptr<QXRuntimeObject> QXRuntimeObject::copy() const {
  // The virtual call makes an instance of the receiver's own class, provided that class overrides
  // it, as the class macro does.
  auto made = newInstance();
  finishCopy(*made);
  return made;
}

void QXRuntimeObject::finishCopy(QXRuntimeObject& copy) const {
  copy.setParent(parent());
  copy.setReadOnly(isReadOnly());
}

// The base accepts every object; the class macro narrows this with a dynamic cast.
bool QXRuntimeObject::isKindOfReceiverClass(const QXRuntimeObject&) const { return true; }

std::shared_ptr<QXRuntimeObject> QXRuntimeObject::newInstance() const {
  return std::make_shared<QXRuntimeObject>(identifier_);
}

QXPlist QXRuntimeObject::defaultPlistValue() const {
  log().assertion("NO", "Abstract, implement in subclass");
  return {};
}

QXPlist QXRuntimeObject::plistValue() const {
  log().assertion("NO", "Abstract, implement in subclass");
  return {};
}

bool QXRuntimeObject::isDefault() const {
  log().assertion("NO", "Abstract, implement in subclass");
  return false;
}

void QXRuntimeObject::resetToDefault() { log().assertion("NO", "Abstract, implement in subclass"); }

void QXRuntimeObject::addObserver(const std::shared_ptr<QXRuntimeObjectObserver>& observer) {
  std::lock_guard held(observersLock_);
  if (!observer) return;
  // Taken out first, so that adding again is silent and a gone observer's entry is replaced.
  observers_.removeObserver(observer.get());
  observers_.addObserver(observer, {});
}

void QXRuntimeObject::removeObserver(const QXRuntimeObjectObserver* observer) {
  std::lock_guard held(observersLock_);
  observers_.removeObserver(observer);
}

bool QXRuntimeObject::hasObserver(const QXRuntimeObjectObserver* observer) const {
  std::lock_guard held(observersLock_);
  return observers_.containsObserver(observer);
}

void QXRuntimeObject::tellObserversObjectDidChange() {
  // Fetched once, so the thread test and the post concern the same queue even if another is
  // installed meanwhile.
  const auto queue = observerCallbackQueue();
  if (queue->isMainThread()) {
    tellObserversNow();
    return;
  }
  // Held by the task, so the change reaches the observers even when its owner lets go.
  if (auto self = weak_from_this().lock()) queue->post([self = std::move(self)] { self->tellObserversNow(); });
}

void QXRuntimeObject::tellObserversNow() {
  std::vector<std::shared_ptr<QXRuntimeObjectObserver>> snapshot;
  {
    // The lock covers only the copying, since an observer that adds or removes observers from its
    // callback would otherwise deadlock on this non-recursive mutex. The snapshot keeps the
    // observers alive, and one removed during the round is still told.
    std::lock_guard held(observersLock_);
    snapshot = observers_.allObservers();
  }
  for (const auto& observer : snapshot) observer->runtimeObjectDidChange(*this);
}

}  // namespace app::runtime_system
