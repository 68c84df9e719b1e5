/*
 * Keeps one node key and one key of another object equal by copying the side that changed over the
 * other. Both sides are held weakly, so a binding keeps neither alive and its copies do nothing
 * once a side is gone. A change from either side takes the same path: stop both observations,
 * copy, start them again, with bound_ recording which state the pair is in.
 */
#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_sync_property_bind.h"

#include <fmt/format.h>

#include "framework/Foundation/qx_weak_observer_repository.h"

namespace app::runtime_system {

using framework::foundation::QXLogLevel;

// The node must not be null, since its queue and log are taken here; own copies keep both usable
// after the node is released.
QXCoreStateSyncPropertyBind::QXCoreStateSyncPropertyBind(const std::string& systemKeypath,
                                                         const std::shared_ptr<QXCoreStateSystem>& system,
                                                         const std::shared_ptr<QXKeyValueObservable>& object,
                                                         const std::string& targetKeypath)
    : system_(system),
      systemKeypath_(systemKeypath),
      targetObject_(object),
      targetKeypath_(targetKeypath),
      mainQueue_(system->mainQueue()),
      log_(system->log()) {}

std::shared_ptr<QXCoreStateSyncPropertyBind> QXCoreStateSyncPropertyBind::bindKeypath(
    const std::string& systemKeypath, const std::shared_ptr<QXCoreStateSystem>& system,
    const std::shared_ptr<QXKeyValueObservable>& object, const std::string& targetKeypath) {
  // A shared_ptr must own the binding before bind() runs, because bind() calls shared_from_this(),
  // which throws std::bad_weak_ptr without an owner.
  std::shared_ptr<QXCoreStateSyncPropertyBind> binding(
      new QXCoreStateSyncPropertyBind(systemKeypath, system, object, targetKeypath));
  // Copied while neither side is observed yet, so this first write does not come back through
  // targetDidChange().
  binding->syncValueFromProperty();
  binding->bind();
  return binding;
}

QXCoreStateSyncPropertyBind::~QXCoreStateSyncPropertyBind() {
  // An explicit unbind before the end is the normal path, not a second unbind to warn about.
  if (!bound_) return;
  // Gone already for the node, so its record is dropped by a prune rather than by identity.
  observation_.reset();
  bound_ = false;
  if (const auto system = system_.lock()) system->pruneObservers();
}

std::string QXCoreStateSyncPropertyBind::sides(const std::shared_ptr<QXKeyValueObservable>& object) const {
  const auto system = system_.lock();
  const std::string objectText =
      object ? fmt::format("<{}: {}>", object->className(), framework::foundation::addressText(object.get())) : "nil";
  return fmt::format("{}.{} <=> {}.{}", objectText, targetKeypath_, system ? system->description() : "nil",
                     systemKeypath_);
}

void QXCoreStateSyncPropertyBind::syncValueFromProperty() {
  const auto system = system_.lock();
  const auto object = targetObject_.lock();
  if (!system || !object) return;
  // A failed read yields no value and leaves the object as it was; valueForKey() has already
  // logged the error.
  if (auto value = system->valueForKey(systemKeypath_)) object->setValueForKey(*value, targetKeypath_);
}

void QXCoreStateSyncPropertyBind::syncValueFromTarget() {
  const auto system = system_.lock();
  const auto object = targetObject_.lock();
  if (!system || !object) return;
  if (auto value = object->valueForKey(targetKeypath_)) system->setValueForKey(*value, systemKeypath_);
}

void QXCoreStateSyncPropertyBind::bind() {
  const auto system = system_.lock();
  const auto object = targetObject_.lock();
  if (bound_) {
    log_.write(QXLogLevel::Error, fmt::format("Already bound for {}", sides(object)));
    return;
  }
  // With a side gone the binding stays unbound without a log line, which is how a pair ends when a
  // change handler tries to rebind it.
  if (!system || !object) return;
  system->addObserver(shared_from_this(), systemKeypath_);
  // The callback holds the binding weakly and locks it inside copy, so a change raised on another
  // thread takes no strong reference there and cannot end up running the destructor off the main
  // thread.
  observation_ = object->observeValueForKey(
      targetKeypath_, [weak = weak_from_this(), queue = mainQueue_](const std::string&) {
        const auto copy = [weak] {
          if (const auto binding = weak.lock()) binding->targetDidChange();
        };
        if (queue->isMainThread()) {
          copy();
        } else {
          queue->post(copy);
        }
      });
  bound_ = true;
}

void QXCoreStateSyncPropertyBind::unbind() { unbindObject(targetObject_.lock()); }

// The object passed in serves the log text alone; what is stopped is the pair stored at
// construction.
void QXCoreStateSyncPropertyBind::unbindObject(const std::shared_ptr<QXKeyValueObservable>& object) {
  if (!bound_) {
    log_.write(QXLogLevel::Warn, fmt::format("nothing to unbind for {}", sides(object)));
    return;
  }
  if (const auto system = system_.lock()) system->removeObserver(shared_from_this(), systemKeypath_);
  observation_.reset();
  bound_ = false;
}

// The value is read again from the store instead of taken from the notice, so a late notice copies
// the current value.
void QXCoreStateSyncPropertyBind::systemDidChangeKeypath(QXCoreStateSystem&, const std::string&) {
  unbind();
  syncValueFromProperty();
  bind();
}

void QXCoreStateSyncPropertyBind::targetDidChange() {
  // A copy posted before an unbind finds nothing to do.
  if (!bound_) return;
  unbind();
  syncValueFromTarget();
  bind();
}

}  // namespace app::runtime_system
