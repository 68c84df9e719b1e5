// A leaf of the older property runtime: a current and a default value in property-list form, the
// side that owns the value (truth), whether it is persisted (storage), and its bindings to keys of
// other objects. Writes notify the observers; a read-only property refuses value writes and
// bindings with QXRuntimePropertyReadOnlyException. Values may be read and written from any
// thread; bindings are made and changed on the main queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_runtime_object.h"
#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"

namespace app::runtime_system {

class QXRuntimePropertyBind;

using QXRuntimePropertyTruth = std::uint64_t;
inline constexpr QXRuntimePropertyTruth QXRuntimePropertyTruthClient = 1;
inline constexpr QXRuntimePropertyTruth QXRuntimePropertyTruthServer = 2;
inline constexpr QXRuntimePropertyTruth QXRuntimePropertyTruthPrivate = 3;

using QXRuntimePropertyStorage = std::uint64_t;
inline constexpr QXRuntimePropertyStorage QXRuntimePropertyStoragePersistent = 0;
inline constexpr QXRuntimePropertyStorage QXRuntimePropertyStorageTransient = 1;

inline constexpr std::string_view kQXRuntimePropertyReadOnlyException = "QXRuntimePropertyReadOnlyException";

class QXRuntimeProperty : public QXRuntimeObject {
 public:
  using QXCoreValue = framework::runtime::QXCoreValue;

  // No default, no value, truth 0, storage 0.
  explicit QXRuntimeProperty(std::string identifier);
  ~QXRuntimeProperty() override;

  // initWithIdentifier:truth:storage: — no checks.
  template <typename T>
  static std::shared_ptr<T> make(std::string identifier, QXRuntimePropertyTruth truth,
                                 QXRuntimePropertyStorage storage) {
    auto property = std::make_shared<T>(std::move(identifier));
    property->commonInitWithTruth(truth, storage);
    return property;
  }
  // initWithIdentifier:truth:storage:defaultPlistValue: — default and value both the given one,
  // through the class's own writers; a value of the wrong class or a truth outside 1–3 is logged
  // and kept.
  template <typename T>
  static std::shared_ptr<T> make(std::string identifier, QXRuntimePropertyTruth truth,
                                 QXRuntimePropertyStorage storage, QXPlist defaultPlistValue) {
    auto property = std::make_shared<T>(std::move(identifier));
    property->initWithDefaultPlistValue(truth, storage, std::move(defaultPlistValue));
    return property;
  }

  std::string className() const override { return "QXRuntimeProperty"; }
  // "<class:address identifier>".
  std::string description() const;

  // Abstract here: logs and answers none.
  virtual std::optional<QXPlistClass> plistValueClass() const;

  QXRuntimePropertyTruth truth() const { return truth_.load(); }
  void setTruth(QXRuntimePropertyTruth truth) { truth_.store(truth); }
  QXRuntimePropertyStorage storage() const { return storage_.load(); }
  void setStorage(QXRuntimePropertyStorage storage) { storage_.store(storage); }

  QXPlist defaultPlistValue() const override;
  QXPlist plistValue() const override;
  // A property at its old default follows the new one through setPlistValue.
  virtual void setDefaultPlistValue(QXPlist defaultPlistValue);
  // Throws on a read-only property; an equal value does nothing; absent over absent notifies.
  virtual void setPlistValue(QXPlist plistValue);
  bool isDefault() const override;
  void resetToDefault() override;

  // Identifier, parent, truth, storage, default and value, no bindings, the read-only flag last.
  std::shared_ptr<QXRuntimeObject> copy() const override;

  // Binding to one key of `target`, which the binding does not keep alive. Main queue.
  void bindToObject(const std::shared_ptr<QXKeyValueObservable>& target, const std::string& key);
  void unbindObject(const QXKeyValueObservable& target, const std::string& key);
  // "<target class>:<target address>.<key>".
  static std::string keyToBindToObject(const QXKeyValueObservable& target, std::string_view key);
  const std::map<std::string, std::shared_ptr<QXRuntimePropertyBind>>& bindings() const { return bindings_; }

  // The typed value as bindings carry it; classes without a typed value answer false and none.
  virtual bool hasTypedValue() const { return false; }
  virtual std::optional<QXCoreValue> bindingValue() const { return std::nullopt; }
  virtual void setBindingValue(const QXCoreValue&) {}

 protected:
  void commonInitWithTruth(QXRuntimePropertyTruth truth, QXRuntimePropertyStorage storage);
  void initWithDefaultPlistValue(QXRuntimePropertyTruth truth, QXRuntimePropertyStorage storage,
                                 QXPlist defaultPlistValue);
  void raiseIfReadOnly() const;
  // The property-list copy onto a fresh instance of the class.
  void copyValuesTo(QXRuntimeProperty& copy) const;
  // Counts the stored writes of the value: a change of it stands for a new value object.
  std::pair<QXPlist, std::uint64_t> plistValueWithGeneration() const;
  // Guards the value fields of this class and of its subclasses' typed copies; held only briefly.
  std::mutex& valueLock() const { return valueLock_; }

 private:
  friend class QXRuntimePropertyBind;
  void checkClass(const QXPlist& value, std::string_view condition, std::string_view what,
                  std::source_location where = std::source_location::current()) const;
  // A binding whose target has gone takes itself out.
  void removeBinding(const std::string& key);

  std::atomic<QXRuntimePropertyTruth> truth_ = 0;
  std::atomic<QXRuntimePropertyStorage> storage_ = 0;
  mutable std::mutex valueLock_;
  QXPlist defaultPlistValue_;
  QXPlist plistValue_;
  std::uint64_t generation_ = 0;
  std::map<std::string, std::shared_ptr<QXRuntimePropertyBind>> bindings_;
};

}  // namespace app::runtime_system
