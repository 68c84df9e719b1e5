// The base of every state node: bound to one keypath prefix of the store and to the shared state
// object, it reads and writes its declared keys (the table of qx_core_state_system_types.h) at
// "<prefix>.<name in snake_case>", typed by the declared type, and brings the store's changes to
// its observers on the main queue. Reads and writes may come from any thread; observer and binding
// registration, and every delivery, belong to the main thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system_types.h"
#include "framework/Foundation/qx_log_sink.h"
#include "framework/Foundation/qx_string_utils.h"
#include "framework/Foundation/qx_weak_observer_repository.h"
#include "framework/Runtime/qx_core_state_sync.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/qx_error.h"

namespace app::runtime_system {

class QXCoreStateSystem;
class QXCoreSystemObserverInfo;
class QXCoreStateSyncPropertyBind;
class QXKeyValueObservable;

// Told on the main queue of a change of a node key, as a node-relative camelCase keypath.
class QXCoreStateSystemKeypathObserver {
 public:
  virtual ~QXCoreStateSystemKeypathObserver() = default;
  virtual void systemDidChangeKeypath(QXCoreStateSystem& system, const std::string& keypath) = 0;
};

struct QXCoreStateSystemOptions {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;  // the program's main queue when null
  framework::foundation::QXLogSink logSink;                  // the engine's log when empty
};

inline constexpr std::string_view kInvalidObjectExceptionName = "InvalidObject";

class QXCoreStateSystem : public std::enable_shared_from_this<QXCoreStateSystem> {
 public:
  using QXCoreStateSync = framework::runtime::QXCoreStateSync;
  using QXCoreStateSyncTypeInfo = framework::runtime::QXCoreStateSyncTypeInfo;
  using QXCoreValue = framework::runtime::QXCoreValue;
  using ObserverPtr = std::shared_ptr<QXCoreStateSystemKeypathObserver>;

  static std::shared_ptr<QXCoreStateSystem> initWithCore(std::shared_ptr<QXCoreStateSync> core, std::string prefix,
                                                         QXCoreStateSystemOptions options = {});
  virtual ~QXCoreStateSystem();
  QXCoreStateSystem(const QXCoreStateSystem&) = delete;
  QXCoreStateSystem& operator=(const QXCoreStateSystem&) = delete;

  const std::string& prefix() const { return prefix_; }
  const std::shared_ptr<QXCoreStateSync>& core() const { return core_; }
  const std::shared_ptr<platform::dispatch::MainQueue>& mainQueue() const { return mainQueue_; }
  const framework::foundation::QXLogWriter& log() const { return log_; }
  const std::vector<std::shared_ptr<QXCoreSystemObserverInfo>>& observers() const { return observers_; }
  const std::map<std::string, std::shared_ptr<QXCoreStateSyncPropertyBind>>& bindings() const { return bindings_; }
  // "<QXCoreStateSystem: 0x… prefix=…>".
  std::string description() const;

  // The keypath of a node key: camelToSnakeCase of "<prefix>.<key>".
  std::string keypathForKey(std::string_view key) const;

  // The store type of a declared type, logging the refusal of double and of types without a row.
  template <typename T>
  std::shared_ptr<const QXCoreStateSyncTypeInfo> coreTypeForBridge() const;

  template <typename T>
  typename QXStoreAccess<T>::Value getProperty(std::string_view name) const;
  // An entity setter given null throws NamedException "InvalidObject" and writes nothing.
  template <typename T>
  void setProperty(std::string_view name, typename QXStoreAccess<T>::Param value) const;

  // The key-value path: the value in the store's own type (Boolean, number, text, point).
  std::optional<QXCoreValue> valueForKey(std::string_view key) const;
  void setValueForKey(const QXCoreValue& value, std::string_view key) const;

  void resetPropertyToDefault(std::string_view name) const;
  // False after an error.
  bool isPropertyDefault(std::string_view name) const;

  // Main thread only. A key may be a deeper keypath under the node ("pressure.smoothingFactor").
  void addObserver(const ObserverPtr& observer, const std::string& key);
  void removeObserver(const ObserverPtr& observer, const std::string& key);
  // Every key under the prefix, nested nodes included.
  void addObserver(const ObserverPtr& observer);
  // Ends the observer's first registration on the node.
  void removeObserver(const ObserverPtr& observer);
  void pruneObservers();

  // Two-way bindings of a target's key to a node key, one per target key.
  void bindKeypath(const std::string& key, const std::shared_ptr<QXKeyValueObservable>& object,
                   const std::string& objectKeypath);
  void unbindObject(const std::shared_ptr<QXKeyValueObservable>& object, const std::string& objectKeypath);
  // "<class name>:<address>.<key path>".
  static std::string keyToBindToObject(const QXKeyValueObservable& object, const std::string& objectKeypath);

 protected:
  QXCoreStateSystem(std::shared_ptr<QXCoreStateSync> core, std::string prefix, QXCoreStateSystemOptions options);

 private:
  std::shared_ptr<const QXCoreStateSyncTypeInfo> refusedType(std::string_view encoding, bool isDouble) const;
  void unexpectedStruct(const QXCoreStateSyncTypeInfo& info, bool setter) const;
  void settingFailed(std::string_view keypath, const platform::foundation::QXError* error) const;
  void failedEntity(std::string_view className, std::string_view keypath, const platform::foundation::QXError& error) const;
  // The store keypath a record was registered under.
  std::string registeredKeypath(const QXCoreSystemObserverInfo& record) const;
  void dropRecord(std::size_t index);

  std::string prefix_;
  std::shared_ptr<QXCoreStateSync> core_;
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue_;
  framework::foundation::QXLogWriter log_;
  std::vector<std::shared_ptr<QXCoreSystemObserverInfo>> observers_;
  std::map<std::string, std::shared_ptr<QXCoreStateSyncPropertyBind>> bindings_;
};

template <typename T>
auto QXCoreStateSystem::coreTypeForBridge() const -> std::shared_ptr<const QXCoreStateSyncTypeInfo> {
  using framework::runtime::QXCoreStateSyncStructType;
  constexpr QXStoreKind kind = storeKindOf<T>();
  const auto plain = [](std::int32_t tag) {
    return QXCoreStateSyncTypeInfo::typeInfoWithTag(tag, QXCoreStateSyncStructType::Undefined);
  };
  if constexpr (kind == QXStoreKind::Text) return plain(SorvikTypeString);
  else if constexpr (kind == QXStoreKind::Entity)
    return QXCoreStateSyncTypeInfo::typeInfoWithTag(SorvikTypeCustom, &typeid(typename T::element_type));
  else if constexpr (kind == QXStoreKind::Bool) return plain(SorvikTypeBool);
  else if constexpr (kind == QXStoreKind::Float) return plain(SorvikTypeF32);
  else if constexpr (kind == QXStoreKind::Signed) return plain(SorvikTypeI32);
  else if constexpr (kind == QXStoreKind::Unsigned) return plain(SorvikTypeU32);
  else if constexpr (kind == QXStoreKind::Size)
    return QXCoreStateSyncTypeInfo::typeInfoWithTag(SorvikTypeCustom, QXCoreStateSyncStructType::Size);
  else if constexpr (kind == QXStoreKind::Rect)
    return QXCoreStateSyncTypeInfo::typeInfoWithTag(SorvikTypeCustom, QXCoreStateSyncStructType::Rect);
  else
    return refusedType(framework::foundation::demangledName(typeid(T).name()), kind == QXStoreKind::Double);
}

template <typename T>
typename QXStoreAccess<T>::Value QXCoreStateSystem::getProperty(std::string_view name) const {
  using framework::runtime::QXCoreStateSyncStructType;
  const auto info = coreTypeForBridge<T>();
  const std::string keypath = keypathForKey(name);
  constexpr QXStoreKind kind = storeKindOf<T>();
  if constexpr (kind == QXStoreKind::Text) {
    return core_->stringForKeypath(keypath);
  } else if constexpr (kind == QXStoreKind::Entity) {
    platform::foundation::QXError error;
    auto object = core_->objectForKeyPath<typename T::element_type>(keypath, &error);
    if (!object) failedEntity(framework::foundation::demangledName(info->objectClass()->name()), keypath, error);
    return object;
  } else if constexpr (kind == QXStoreKind::Bool) {
    return core_->boolForKeypath(keypath);
  } else if constexpr (kind == QXStoreKind::Float) {
    return core_->floatForKeypath(keypath);
  } else if constexpr (kind == QXStoreKind::Signed) {
    return static_cast<T>(core_->integerForKeypath(keypath));
  } else if constexpr (kind == QXStoreKind::Unsigned) {
    return static_cast<T>(core_->unsignedIntegerForKeypath(keypath));
  } else if constexpr (kind == QXStoreKind::Size) {
    return core_->sizeForKeyPath(keypath);
  } else if constexpr (kind == QXStoreKind::Rect) {
    return core_->rectForKeyPath(keypath);
  } else {
    unexpectedStruct(*info, false);
    return T{};
  }
}

template <typename T>
void QXCoreStateSystem::setProperty(std::string_view name, typename QXStoreAccess<T>::Param value) const {
  const std::string keypath = keypathForKey(name);
  const auto info = coreTypeForBridge<T>();
  constexpr QXStoreKind kind = storeKindOf<T>();
  platform::foundation::QXError error;
  bool written = false;
  if constexpr (kind == QXStoreKind::Entity) {
    if (!value) {
      throw platform::foundation::NamedException(std::string(kInvalidObjectExceptionName),
                                                 "The given object does not conform to QXCoreJSONProperty");
    }
    written = core_->setObject(*value, keypath, &error);
  } else if constexpr (kind == QXStoreKind::Text) {
    if (!value) {
      error = {"QXCoreStateSync", 0, "nil is not a string"};
    } else {
      written = core_->setString(*value, keypath, &error);
    }
  } else if constexpr (kind == QXStoreKind::Bool) {
    written = core_->setBOOL(value, keypath, &error);
  } else if constexpr (kind == QXStoreKind::Float) {
    written = core_->setFloat(value, keypath, &error);
  } else if constexpr (kind == QXStoreKind::Signed) {
    written = core_->setInteger(static_cast<std::int64_t>(value), keypath, &error);
  } else if constexpr (kind == QXStoreKind::Unsigned) {
    written = core_->setUnsignedInteger(static_cast<std::uint64_t>(value), keypath, &error);
  } else if constexpr (kind == QXStoreKind::Size) {
    written = core_->setSize(value, keypath, &error);
  } else if constexpr (kind == QXStoreKind::Rect) {
    written = core_->setRect(value, keypath, &error);
  } else {
    (void)value;
    unexpectedStruct(*info, true);
    settingFailed(keypath, nullptr);
    return;
  }
  if (!written) settingFailed(keypath, &error);
}

}  // namespace app::runtime_system
