/*
 * Keeps the current and default value under one lock and tells the observers of a stored write
 * once that lock is free. Creation, copying, resetting and a changed default all go through the
 * virtual setPlistValue, so a subclass that overrides it can keep its typed copy in step. A write
 * equal to the present value ends early; the others raise the generation counter. Bindings are
 * owned by a table keyed by target and key, while each binding refers back to its property weakly.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/Property/qx_runtime_property.h"

#include <fmt/format.h>

#include "app/libs/RuntimeSystem_v2/Foundation/Property/qx_runtime_property_bind.h"
#include "platform/foundation/qx_error.h"

namespace app::runtime_system {

using framework::foundation::QXLogLevel;

QXRuntimeProperty::QXRuntimeProperty(std::string identifier) : QXRuntimeObject(std::move(identifier)) {}

QXRuntimeProperty::~QXRuntimeProperty() = default;

void QXRuntimeProperty::commonInitWithTruth(QXRuntimePropertyTruth truth, QXRuntimePropertyStorage storage) {
  setTruth(truth);
  setStorage(storage);
  bindings_.clear();
}

void QXRuntimeProperty::initWithDefaultPlistValue(QXRuntimePropertyTruth truth, QXRuntimePropertyStorage storage,
                                                  QXPlist defaultPlistValue) {
  checkClass(defaultPlistValue, "[defaultPlistValue isKindOfClass:[self plistValueClass]]", "defaultPlistValue");
  if (truth != QXRuntimePropertyTruthClient && truth != QXRuntimePropertyTruthServer &&
      truth != QXRuntimePropertyTruthPrivate) {
    log().assertion(
        "(truth == QXRuntimePropertyTruthClient || truth == QXRuntimePropertyTruthServer || truth == "
        "QXRuntimePropertyTruthPrivate)",
        fmt::format("Truth not valid for {}", className()));
  }
  // On a fresh property value and default are both absent, which counts as being at the default,
  // so this call already carries the value along. The write after it then finds an equal value and
  // stops, unless the given one is absent.
  setDefaultPlistValue(defaultPlistValue);
  setPlistValue(std::move(defaultPlistValue));
  commonInitWithTruth(truth, storage);
}

void QXRuntimeProperty::checkClass(const QXPlist& value, std::string_view condition, std::string_view what,
                                   std::source_location where) const {
  // Absent is accepted by every class of property. For other values a mismatch is only reported,
  // and the caller goes on to store the value.
  if (value.isAbsent()) return;
  const auto expected = plistValueClass();
  if (expected && value.isKindOf(*expected)) return;
  log().assertion(condition,
                  fmt::format("expected {} of class {}, was given {}", what,
                              expected ? plistClassName(*expected) : "nil", plistClassName(value)),
                  where);
}

std::string QXRuntimeProperty::description() const {
  return fmt::format("<{}:{} {}>", className(), framework::foundation::addressText(this), identifier());
}

std::optional<QXPlistClass> QXRuntimeProperty::plistValueClass() const {
  log().assertion("NO", "Must override plistValueClass in subclass");
  return std::nullopt;
}

QXPlist QXRuntimeProperty::defaultPlistValue() const {
  std::lock_guard held(valueLock_);
  return defaultPlistValue_;
}

QXPlist QXRuntimeProperty::plistValue() const {
  std::lock_guard held(valueLock_);
  return plistValue_;
}

std::pair<QXPlist, std::uint64_t> QXRuntimeProperty::plistValueWithGeneration() const {
  std::lock_guard held(valueLock_);
  return {plistValue_, generation_};
}

void QXRuntimeProperty::raiseIfReadOnly() const {
  if (!isReadOnly()) return;
  throw platform::foundation::NamedException(std::string(kQXRuntimePropertyReadOnlyException),
                                             fmt::format("QXRuntimeProperty {} is readonly", description()));
}

void QXRuntimeProperty::setPlistValue(QXPlist plistValue) {
  raiseIfReadOnly();
  checkClass(plistValue, "[plistValue isKindOfClass:[self plistValueClass]]", "plistValue");
  {
    std::lock_guard held(valueLock_);
    // Returning here skips both the generation step and the notice, so decoded caches stay valid.
    // An absent current value never matches, which lets the first write through whatever it holds.
    if (!plistValue_.isAbsent() && plistValue_ == plistValue) return;
    plistValue_ = std::move(plistValue);
    ++generation_;
  }
  // Called after the lock is released: the mutex is not recursive, so an observer that reads
  // plistValue() during the notice would otherwise lock it twice on one thread.
  tellObserversObjectDidChange();
}

void QXRuntimeProperty::setDefaultPlistValue(QXPlist defaultPlistValue) {
  checkClass(defaultPlistValue, "[defaultPlistValue isKindOfClass:[self plistValueClass]]", "defaultPlistValue");
  // Asked before the new default is stored, since afterwards the value would be compared with the
  // wrong one. With default 1 and value 1, a new default of 2 moves the value to 2; a value of 5
  // stays 5.
  const bool wasDefault = isDefault();
  {
    std::lock_guard held(valueLock_);
    defaultPlistValue_ = defaultPlistValue;
  }
  if (wasDefault) setPlistValue(std::move(defaultPlistValue));
}

bool QXRuntimeProperty::isDefault() const {
  std::lock_guard held(valueLock_);
  return plistValue_.isAbsent() ? defaultPlistValue_.isAbsent() : plistValue_ == defaultPlistValue_;
}

void QXRuntimeProperty::resetToDefault() { setPlistValue(defaultPlistValue()); }

void QXRuntimeProperty::copyValuesTo(QXRuntimeProperty& copy) const {
  copy.setTruth(truth());
  copy.setStorage(storage());
  // The default goes first, because a fresh copy follows it. In the other order an absent value
  // would count as being at the default and be replaced by the default written after it.
  copy.setDefaultPlistValue(defaultPlistValue());
  copy.setPlistValue(plistValue());
}

std::shared_ptr<QXRuntimeObject> QXRuntimeProperty::copy() const {
  auto made = std::static_pointer_cast<QXRuntimeProperty>(newInstance());
  copyValuesTo(*made);
  // Has to follow the value writes, which raise once the copy is read-only.
  finishCopy(*made);
  return made;
}

std::string QXRuntimeProperty::keyToBindToObject(const QXKeyValueObservable& target, std::string_view key) {
  return fmt::format("{}:{}.{}", target.className(), framework::foundation::addressText(&target), key);
}

void QXRuntimeProperty::bindToObject(const std::shared_ptr<QXKeyValueObservable>& target, const std::string& key) {
  raiseIfReadOnly();
  if (!target) return;
  // The address tells apart two targets of the same class, but only while they live, hence the
  // check for a gone target below.
  const std::string bindingKey = keyToBindToObject(*target, key);
  if (const auto found = bindings_.find(bindingKey); found != bindings_.end()) {
    // A target freed before its binding saw it go may leave its address to this one.
    if (!found->second->endIfTargetGone()) {
      log().write(QXLogLevel::Error, fmt::format("bind already in place for: {}", bindingKey));
      return;
    }
    // emplace leaves an existing entry in place, so the ended binding must be taken out before the
    // new one goes in.
    bindings_.erase(found);
  }
  auto self = std::static_pointer_cast<QXRuntimeProperty>(shared_from_this());
  // The property's value has already been sent to the target, and observation has begun, by the
  // time the binding enters the table.
  bindings_.emplace(bindingKey, QXRuntimePropertyBind::bindRuntimeProperty(self, target, key));
}

void QXRuntimeProperty::unbindObject(const QXKeyValueObservable& target, const std::string& key) {
  // Drops the table's reference; the binding's destructor then ends the observation on both sides.
  // A key that is not in the table is ignored.
  bindings_.erase(keyToBindToObject(target, key));
}

void QXRuntimeProperty::removeBinding(const std::string& key) { bindings_.erase(key); }

}  // namespace app::runtime_system
