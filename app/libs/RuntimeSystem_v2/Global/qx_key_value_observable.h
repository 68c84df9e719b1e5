// What a two-way binding needs of the object it binds: a value by key, a class name for the
// binding key, and change callbacks that stop when their token goes. QXKeyValueObject serves
// plain C++ objects: properties declared as a getter and a setter, each write through
// setValueForKey (or a didChangeValueForKey of the owner) told to the key's callbacks on the
// writing thread. Callbacks may be added, run and cancelled from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "framework/Runtime/qx_core_custom_type_processor.h"

namespace app::runtime_system {

// Cancels its observation when destroyed or reset.
class QXKeyValueObservation {
 public:
  QXKeyValueObservation() = default;
  explicit QXKeyValueObservation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~QXKeyValueObservation() { reset(); }
  QXKeyValueObservation(QXKeyValueObservation&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  QXKeyValueObservation& operator=(QXKeyValueObservation&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  QXKeyValueObservation(const QXKeyValueObservation&) = delete;
  QXKeyValueObservation& operator=(const QXKeyValueObservation&) = delete;

  void reset() {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
  }

 private:
  std::function<void()> cancel_;
};

class QXKeyValueObservable {
 public:
  using QXCoreValue = framework::runtime::QXCoreValue;
  using ChangeCallback = std::function<void(const std::string& key)>;

  virtual ~QXKeyValueObservable() = default;
  virtual std::optional<QXCoreValue> valueForKey(const std::string& key) const = 0;
  virtual void setValueForKey(const QXCoreValue& value, const std::string& key) = 0;
  virtual std::string className() const = 0;
  [[nodiscard]] virtual QXKeyValueObservation observeValueForKey(const std::string& key, ChangeCallback callback) = 0;
};

class QXKeyValueObject : public QXKeyValueObservable {
 public:
  using Getter = std::function<std::optional<QXCoreValue>()>;
  using Setter = std::function<void(const QXCoreValue&)>;

  explicit QXKeyValueObject(std::string className);

  std::optional<QXCoreValue> valueForKey(const std::string& key) const override;
  // An undeclared key is ignored.
  void setValueForKey(const QXCoreValue& value, const std::string& key) override;
  std::string className() const override { return className_; }
  QXKeyValueObservation observeValueForKey(const std::string& key, ChangeCallback callback) override;

 protected:
  // Declared before the object is shared.
  void declareProperty(const std::string& key, Getter getter, Setter setter);
  void didChangeValueForKey(const std::string& key) const;

 private:
  struct Property {
    Getter getter;
    Setter setter;
  };
  struct Callbacks {
    std::mutex lock;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::pair<std::string, ChangeCallback>> byId;
  };

  std::string className_;
  std::map<std::string, Property> properties_;
  std::shared_ptr<Callbacks> callbacks_ = std::make_shared<Callbacks>();
};

}  // namespace app::runtime_system
