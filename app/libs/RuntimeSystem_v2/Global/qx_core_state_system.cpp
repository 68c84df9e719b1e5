/*
 * Gives one prefix of the store key-based reads and writes, change observation and two-way
 * bindings. Keys become store keypaths in keypathForKey(), the store does the actual work, and a
 * failed read or reset is logged instead of thrown. Observers are kept as records in observers_
 * and registered with the store under a keypath that must come out the same when the record is
 * dropped. Bindings are owned by bindings_ and register themselves as ordinary keyed observers, so
 * both features share one path.
 */
#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_sync_property_bind.h"
#include "app/libs/RuntimeSystem_v2/Global/qx_core_system_observer_info.h"

namespace app::runtime_system {

using framework::foundation::QXLogLevel;
using platform::foundation::QXError;

namespace {

// A null error is legal: setProperty() passes one for a type it has no setter for, and the log
// then shows "(null)".
std::string describe(const QXError* error) { return error != nullptr ? error->description : "(null)"; }

}  // namespace

// Handing out a shared_ptr is required, since addObserver() and bindKeypath() call
// shared_from_this().
std::shared_ptr<QXCoreStateSystem> QXCoreStateSystem::initWithCore(std::shared_ptr<QXCoreStateSync> core,
                                                                   std::string prefix,
                                                                   QXCoreStateSystemOptions options) {
  return std::shared_ptr<QXCoreStateSystem>(new QXCoreStateSystem(std::move(core), std::move(prefix), std::move(options)));
}

QXCoreStateSystem::QXCoreStateSystem(std::shared_ptr<QXCoreStateSync> core, std::string prefix,
                                     QXCoreStateSystemOptions options)
    : prefix_(std::move(prefix)),
      core_(std::move(core)),
      mainQueue_(options.mainQueue ? std::move(options.mainQueue) : platform::dispatch::main_queue()),
      log_(std::move(options.logSink)) {}

// Bindings still held here are destroyed with the node. Their weak pointer to it has expired by
// then, so their destructors do not call back into pruneObservers().
QXCoreStateSystem::~QXCoreStateSystem() = default;

std::string QXCoreStateSystem::description() const {
  return fmt::format("<QXCoreStateSystem: {} prefix={}>", framework::foundation::addressText(this), prefix_);
}

// The joined text is converted as a whole, prefix included: prefix "pressure" and key
// "smoothingFactor" give "pressure.smoothing_factor". Dots in the key are kept, which is what lets
// a key reach into a nested node.
std::string QXCoreStateSystem::keypathForKey(std::string_view key) const {
  return framework::foundation::camelToSnakeCase(fmt::format("{}.{}", prefix_, key));
}

// Returns a type marked Undefined instead of null, because getProperty() and setProperty() go on
// to dereference it for their own log line. A double gets the assertion and the warning, other
// types the warning alone.
std::shared_ptr<const QXCoreStateSystem::QXCoreStateSyncTypeInfo> QXCoreStateSystem::refusedType(
    std::string_view encoding, bool isDouble) const {
  if (isDouble) log_.assertion("false", "ERROR: CGFloat/double is not supported by StateSync at this time");
  log_.write(QXLogLevel::Warn, fmt::format("No StateSync type for the encoding {}", encoding));
  return QXCoreStateSyncTypeInfo::typeInfoWithTag(SorvikTypeCustom, framework::runtime::QXCoreStateSyncStructType::Undefined);
}

void QXCoreStateSystem::unexpectedStruct(const QXCoreStateSyncTypeInfo& info, bool setter) const {
  log_.write(QXLogLevel::Error, fmt::format("Unexpected struct type - no {} implementation available for {}",
                                            setter ? "setter" : "getter", info.description()));
}

void QXCoreStateSystem::settingFailed(std::string_view keypath, const QXError* error) const {
  log_.write(QXLogLevel::Error, fmt::format("Error setting {}: {}", keypath, describe(error)));
}

void QXCoreStateSystem::failedEntity(std::string_view className, std::string_view keypath, const QXError& error) const {
  log_.write(QXLogLevel::Error,
             fmt::format("Failed to retrieve custom object {} for keypath {}: {}", className, keypath, error.description));
}

std::optional<QXCoreStateSystem::QXCoreValue> QXCoreStateSystem::valueForKey(std::string_view key) const {
  const std::string keypath = keypathForKey(key);
  QXError error;
  auto value = core_->inferredObjectForKeyPath(keypath, &error);
  if (!value) log_.write(QXLogLevel::Error, fmt::format("Error fetching keypath {}: {}", keypath, error.description));
  return value;
}

// No declared type is involved here: the store receives the alternative the variant holds, so the
// caller decides whether a number travels as an integer or a float.
void QXCoreStateSystem::setValueForKey(const QXCoreValue& value, std::string_view key) const {
  core_->setInferredObject(value, keypathForKey(key));
}

void QXCoreStateSystem::resetPropertyToDefault(std::string_view name) const {
  const std::string keypath = fmt::format("{}.{}", prefix_, framework::foundation::camelToSnakeCase(name));
  QXError error;
  if (!core_->resetKeypathToDefault(keypath, &error)) {
    log_.write(QXLogLevel::Error, fmt::format("Error resetting {} to default: {}", keypath, error.description));
  }
}

bool QXCoreStateSystem::isPropertyDefault(std::string_view name) const {
  const std::string keypath = fmt::format("{}.{}", prefix_, framework::foundation::camelToSnakeCase(name));
  QXError error;
  const bool answer = core_->isKeypathDefault(keypath, &error);
  // The Boolean result cannot tell "not default" from "failed", so failure is recognised by the
  // error no longer equalling a fresh QXError.
  if (error != QXError{}) {
    log_.write(QXLogLevel::Error, fmt::format("Error checking key is default: {}", error.description));
    return false;
  }
  return answer;
}

// Used for both registering and dropping, so the two agree. A whole-node record must skip
// keypathForKey(), which would put the prefix in twice: "pressure" would become
// "pressure.pressure".
std::string QXCoreStateSystem::registeredKeypath(const QXCoreSystemObserverInfo& record) const {
  return record.wholeNode() ? prefix_ : keypathForKey(record.keypath());
}

void QXCoreStateSystem::addObserver(const ObserverPtr& observer, const std::string& key) {
  auto record = QXCoreSystemObserverInfo::observerForObject(observer, shared_from_this(), key, false);
  for (const auto& held : observers_) {
    // A repeated registration is ignored, so the observer is not told twice and one removal is
    // enough to end it.
    if (held->isEqual(*record)) return;
  }
  observers_.push_back(record);
  core_->addObserver(record, registeredKeypath(*record));
}

void QXCoreStateSystem::addObserver(const ObserverPtr& observer) {
  auto record = QXCoreSystemObserverInfo::observerForObject(observer, shared_from_this(), prefix_, true);
  for (const auto& held : observers_) {
    if (held->isEqual(*record)) return;
  }
  observers_.push_back(record);
  core_->addObserver(record, prefix_);
}

// Erasing shifts the later indexes, so callers must leave their loop right after this call. The
// store is told first, while the record is still listed, and the local copy keeps the record alive
// throughout.
void QXCoreStateSystem::dropRecord(std::size_t index) {
  const auto record = observers_[index];
  core_->removeObserver(record, registeredKeypath(*record));
  observers_.erase(observers_.begin() + static_cast<std::ptrdiff_t>(index));
}

void QXCoreStateSystem::removeObserver(const ObserverPtr& observer, const std::string& key) {
  for (std::size_t i = 0; i < observers_.size(); ++i) {
    // Whole-node records are passed over, so removal by key cannot end a whole-node registration.
    // The key is compared as given, without conversion to snake_case.
    if (!observers_[i]->wholeNode() && observers_[i]->isObject(observer) && observers_[i]->keypath() == key) {
      dropRecord(i);
      return;
    }
  }
  log_.write(QXLogLevel::Warn,
             fmt::format("Unexpectedly did not find observer for keypath: {}, running prune to clear nil observers out", key));
  pruneObservers();
}

void QXCoreStateSystem::removeObserver(const ObserverPtr& observer) {
  for (std::size_t i = 0; i < observers_.size(); ++i) {
    // Keyed and whole-node records both count here. An observer added for "a" and then for "b"
    // loses "a" on the first call and "b" on the second.
    if (observers_[i]->isObject(observer)) {
      dropRecord(i);
      return;
    }
  }
  log_.write(QXLogLevel::Warn, "Unexpectedly did not find observer, running prune to clear nil observers out");
  pruneObservers();
}

// An expired pointer means the observer was destroyed without being removed. A binding's
// destructor relies on this, as it can no longer be found by identity.
void QXCoreStateSystem::pruneObservers() {
  std::erase_if(observers_, [](const auto& record) { return record->object().expired(); });
}

// The node key is left out on purpose of uniqueness: binding node keys "a" and "b" to the same
// object's "value" gives one text for both, so bindKeypath() refuses the second.
std::string QXCoreStateSystem::keyToBindToObject(const QXKeyValueObservable& object, const std::string& objectKeypath) {
  return fmt::format("{}:{}.{}", object.className(), framework::foundation::addressText(&object), objectKeypath);
}

void QXCoreStateSystem::bindKeypath(const std::string& key, const std::shared_ptr<QXKeyValueObservable>& object,
                                    const std::string& objectKeypath) {
  const std::string bindingKey = keyToBindToObject(*object, objectKeypath);
  if (bindings_.contains(bindingKey)) {
    log_.write(QXLogLevel::Error, fmt::format("bind already in place for: {}", bindingKey));
    return;
  }
  // The map holds the strong reference that keeps the binding alive. The first copy to the object
  // and the start of observation both happen before the entry exists.
  bindings_.emplace(bindingKey, QXCoreStateSyncPropertyBind::bindKeypath(key, shared_from_this(), object, objectKeypath));
}

void QXCoreStateSystem::unbindObject(const std::shared_ptr<QXKeyValueObservable>& object,
                                     const std::string& objectKeypath) {
  const auto found = bindings_.find(keyToBindToObject(*object, objectKeypath));
  if (found == bindings_.end()) return;
  // This copy must be taken before the erase, which may release the last other owner;
  // unbindObject() needs a living owner for shared_from_this(). Once unbound, the binding's
  // destructor has nothing left to do.
  const auto binding = found->second;
  bindings_.erase(found);
  binding->unbindObject(object);
}

}  // namespace app::runtime_system
