/*
 * Keeps one property and one key of a target object equal in both directions. The property's value
 * is sent first, then both sides are observed, and a change on either side is copied to the other.
 * Each copy runs between unbind and bind, so that the binding does not answer its own write. Both
 * ends are held weakly, and a binding that finds its target gone marks itself ended and leaves the
 * property's table.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/Property/qx_runtime_property_bind.h"

#include <fmt/format.h>

#include "platform/foundation/qx_error.h"

namespace app::runtime_system {

using framework::foundation::QXLogLevel;

QXRuntimePropertyBind::QXRuntimePropertyBind(const std::shared_ptr<QXRuntimeProperty>& property,
                                             const std::shared_ptr<QXKeyValueObservable>& target,
                                             std::string targetKeyPath)
    : property_(property),
      propertyIdentity_(property.get()),
      target_(target),
      targetKeyPath_(std::move(targetKeyPath)),
      bindingKey_(QXRuntimeProperty::keyToBindToObject(*target, targetKeyPath_)) {}

std::shared_ptr<QXRuntimePropertyBind> QXRuntimePropertyBind::bindRuntimeProperty(
    const std::shared_ptr<QXRuntimeProperty>& property, const std::shared_ptr<QXKeyValueObservable>& target,
    const std::string& targetKeyPath) {
  if (!property->hasTypedValue()) {
    QXRuntimeObject::log().assertion("[property respondsToSelector:@selector(value)]",
                                     "must only bind to concrete subclass of QXRuntimeProperty");
  }
  std::shared_ptr<QXRuntimePropertyBind> binding(new QXRuntimePropertyBind(property, target, targetKeyPath));
  // Sent before observation starts, so the property's value wins over what the target held and the
  // write is not echoed back.
  binding->syncValueFromProperty();
  binding->bind();
  return binding;
}

QXRuntimePropertyBind::~QXRuntimePropertyBind() {
  // An ended binding has said so already.
  if (!ended_) unbind();
}

void QXRuntimePropertyBind::syncValueFromProperty() {
  const auto property = property_.lock();
  const auto target = target_.lock();
  if (!property || !target) return;
  // A property without a binding form, such as a date, leaves the target's key untouched.
  if (auto value = property->bindingValue()) target->setValueForKey(*value, targetKeyPath_);
}

void QXRuntimePropertyBind::syncValueFromTarget() {
  const auto property = property_.lock();
  const auto target = target_.lock();
  if (!property || !target) return;
  // A value the property cannot convert is dropped in setBindingValue, and the property keeps what
  // it had.
  if (auto value = target->valueForKey(targetKeyPath_)) property->setBindingValue(*value);
}

void QXRuntimePropertyBind::bind() {
  if (bound_) {
    QXRuntimeObject::log().write(QXLogLevel::Error, "already bound");
    return;
  }
  const auto property = property_.lock();
  const auto target = target_.lock();
  if (!property || !target) return;
  property->addObserver(shared_from_this());
  // The callback holds the binding weakly, so the observation does not keep it alive and a copy
  // that runs late finds nothing to lock.
  observation_ = target->observeValueForKey(targetKeyPath_, [weak = weak_from_this()](const std::string&) {
    const auto copy = [weak] {
      if (const auto binding = weak.lock()) binding->targetDidChange();
    };
    const auto queue = QXRuntimeObject::observerCallbackQueue();
    // Copying at once on the main thread lets the pause around the binding's own writes take
    // effect; a change from another thread is posted there first.
    if (queue->isMainThread()) {
      copy();
    } else {
      queue->post(copy);
    }
  });
  bound_ = true;
}

void QXRuntimePropertyBind::unbind() {
  if (!bound_) {
    QXRuntimeObject::log().write(QXLogLevel::Error, "nothing to unbind");
    return;
  }
  // When the property is being destroyed and takes its bindings along, the weak reference has
  // already expired, and only the target's observation remains to be ended.
  if (const auto property = property_.lock()) property->removeObserver(this);
  observation_.reset();
  bound_ = false;
}

bool QXRuntimePropertyBind::endIfTargetGone() {
  // An ended binding answers from the flag, so the Error line is written once.
  if (ended_) return true;
  if (!target_.expired()) return false;
  QXRuntimeObject::log().write(QXLogLevel::Error,
                               fmt::format("target of binding {} is gone, binding ended", bindingKey_));
  if (bound_) unbind();
  ended_ = true;
  return true;
}

void QXRuntimePropertyBind::runtimeObjectDidChange(QXRuntimeObject& object) {
  if (&object != propertyIdentity_ || ended_) return;
  if (endIfTargetGone()) {
    // The table's entry is this binding: keep it alive until the call is over.
    const auto self = shared_from_this();
    if (const auto property = property_.lock()) property->removeBinding(bindingKey_);
    return;
  }
  // Paused during the write, or the target's change notice would come back through targetDidChange
  // and set the property again.
  unbind();
  syncValueFromProperty();
  bind();
}

void QXRuntimePropertyBind::targetDidChange() {
  // A copy posted before the binding ended or paused finds nothing to do.
  if (!bound_ || ended_) return;
  // The same pause in the other direction: a notice the property gives during this write does not
  // reach the binding and send the value back.
  unbind();
  try {
    syncValueFromTarget();
  } catch (const platform::foundation::NamedException& refused) {
    // A property made read-only after binding: thrown here it would end the main queue's task loop.
    QXRuntimeObject::log().write(QXLogLevel::Error, refused.reason());
  }
  // Reached after a refused write too, so the binding stays in place and the next change of the
  // target is tried again.
  bind();
}

}  // namespace app::runtime_system
