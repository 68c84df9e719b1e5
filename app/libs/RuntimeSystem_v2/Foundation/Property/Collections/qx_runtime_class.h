// The declared class of a collection property's elements. A property-list class means plain
// elements, compared and stored as they are; a runtime-object class means elements that are
// runtime objects, made and updated only through the class's own hooks, so a peer's property list
// never chooses what is created. Properties get their hooks from property<T>(); node classes give
// theirs through ObjectHooks. Immutable once made; any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_plist.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_runtime_object.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/qx_runtime_property.h"

namespace app::runtime_system {

// A plain element, or a runtime object.
using QXCollectionElement = std::variant<QXPlist, std::shared_ptr<QXRuntimeObject>>;

class QXRuntimeClass {
 public:
  using FromDefault = std::function<std::shared_ptr<QXRuntimeObject>(
      std::string identifier, QXRuntimePropertyTruth truth, QXRuntimePropertyStorage storage, const QXPlist& value)>;
  // Given the current element at the place (null, or of any class), the element that holds the
  // value: the current one updated in place, or a new one.
  using FromValue = std::function<std::shared_ptr<QXRuntimeObject>(
      const std::shared_ptr<QXRuntimeObject>& current, std::string identifier, QXRuntimePropertyTruth truth,
      QXRuntimePropertyStorage storage, const QXPlist& value)>;

  struct ObjectHooks {
    std::string name;
    std::function<bool(const QXRuntimeObject&)> isInstance;
    FromDefault fromDefault;  // empty: the default conversion skips every element
    FromValue fromValue;      // empty: the value conversion logs and skips every element
  };

  static QXRuntimeClass plist(QXPlistClass plistClass) { return QXRuntimeClass(plistClass); }
  static QXRuntimeClass objects(ObjectHooks hooks) { return QXRuntimeClass(std::move(hooks)); }

  // A property class: defaults made by its default initialiser, values given by setPlistValue.
  template <typename T>
  static QXRuntimeClass property() {
    return objects({
        .name = std::make_shared<T>(std::string())->className(),
        .isInstance = [](const QXRuntimeObject& object) { return dynamic_cast<const T*>(&object) != nullptr; },
        .fromDefault = [](std::string identifier, QXRuntimePropertyTruth truth, QXRuntimePropertyStorage storage,
                          const QXPlist& value) -> std::shared_ptr<QXRuntimeObject> {
          return QXRuntimeProperty::make<T>(std::move(identifier), truth, storage, value);
        },
        .fromValue = [](const std::shared_ptr<QXRuntimeObject>& current, std::string identifier,
                        QXRuntimePropertyTruth truth, QXRuntimePropertyStorage storage,
                        const QXPlist& value) -> std::shared_ptr<QXRuntimeObject> {
          auto element = std::dynamic_pointer_cast<T>(current);
          if (!element) element = QXRuntimeProperty::make<T>(std::move(identifier), truth, storage);
          element->setPlistValue(value);
          return element;
        },
    });
  }

  const std::string& name() const { return name_; }
  bool isRuntimeObjectClass() const { return hooks_.has_value(); }
  bool isInstance(const QXCollectionElement& element) const;
  const ObjectHooks* hooks() const { return hooks_ ? &*hooks_ : nullptr; }

 private:
  explicit QXRuntimeClass(QXPlistClass plistClass) : name_(plistClassName(plistClass)), plistClass_(plistClass) {}
  explicit QXRuntimeClass(ObjectHooks hooks) : name_(hooks.name), hooks_(std::move(hooks)) {}

  std::string name_;
  std::optional<QXPlistClass> plistClass_;
  std::optional<ObjectHooks> hooks_;
};

// The class name a log line shows for an element.
std::string elementClassName(const QXCollectionElement& element);

}  // namespace app::runtime_system
