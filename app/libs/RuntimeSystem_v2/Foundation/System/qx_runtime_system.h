// The inner node of the older property tree: a fixed set of named children (properties or nested
// systems), registered once by the subclass and never removed, answered for as one dictionary of
// their values. Changes of any child reach the system's own observers. Systems are made by make<T>()
// (the subclass's setupRuntimeObjects() registers the children once the system is shared). The
// plain value and default are built under the system's mutex; the other walks take no lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_runtime_object.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Collections/qx_runtime_class.h"
#include "app/libs/RuntimeSystem_v2/Foundation/Property/qx_runtime_property.h"

namespace app::runtime_system {

class QXRuntimeSystem : public QXRuntimeObject, public QXRuntimeObjectObserver {
  QX_RUNTIME_CLASS(QXRuntimeSystem)

 public:
  using ObjectDictionary = std::map<std::string, std::shared_ptr<QXRuntimeObject>, std::less<>>;
  // Gives a registered child to the subclass's declared member of the child's identifier.
  using Slot = std::function<void(QXRuntimeSystem& self, const std::shared_ptr<QXRuntimeObject>& child)>;
  using SlotTable = std::map<std::string, Slot, std::less<>>;

  explicit QXRuntimeSystem(std::string identifier);
  ~QXRuntimeSystem() override;

  // initWithIdentifier: of a system class.
  template <typename T>
  static std::shared_ptr<T> make(std::string identifier) {
    auto system = std::make_shared<T>(std::move(identifier));
    static_cast<QXRuntimeSystem&>(*system).setupRuntimeObjects();
    return system;
  }
  // The element class of collections holding systems of class T: defaults and values given
  // through overrideObjectDefaultPlistValues and updateObjectPlistValues.
  template <typename T>
  static QXRuntimeClass objectClass();

  // The subclass's member for a child: the slot of a table entry.
  template <typename S, typename P>
  static Slot slot(std::shared_ptr<P> S::*member) {
    return [member](QXRuntimeSystem& self, const std::shared_ptr<QXRuntimeObject>& child) {
      static_cast<S&>(self).*member = std::dynamic_pointer_cast<P>(child);
    };
  }

  // Registers one child: its slot, no earlier child of its identifier, no parent yet (each only
  // reported), then stored, given to its slot, parented and observed.
  void setupRuntimeObject(const std::shared_ptr<QXRuntimeObject>& object,
                          std::source_location where = std::source_location::current());

  void runtimeObjectDidChange(QXRuntimeObject& object) override;

  // Dictionaries of each child's default (or value) that is not absent.
  QXPlist defaultPlistValue() const override;
  QXPlist plistValue() const override;
  QXPlistDictionary defaultPlistDictionary() const;
  QXPlistDictionary plistDictionary() const;
  // Missing entries and the placeholder skip a child; read-only children are not skipped.
  void overrideObjectDefaultPlistValues(const QXPlistDictionary& values);
  // Null does nothing; read-only children and missing entries are skipped; the placeholder
  // clears a property.
  void updateObjectPlistValues(const QXPlistDictionary* values);
  bool isDefault() const override;
  void resetToDefault() override;
  void setReadOnly(bool readOnly) override;
  // The same class and identifier with fresh children given the defaults, then the values, then
  // atomic, parent and read-only flag; not registered with the parent.
  std::shared_ptr<QXRuntimeObject> copy() const override;
  // "<class:address identifier objects:{ a, b, }>".
  std::string description() const;

  bool atomic() const { return atomic_; }
  void setAtomic(bool atomic) { atomic_ = atomic; }
  const ObjectDictionary& objectDictionary() const { return objectDictionary_; }
  void setObjectDictionary(ObjectDictionary objectDictionary) { objectDictionary_ = std::move(objectDictionary); }
  std::vector<std::shared_ptr<QXRuntimeObject>> allObjects() const;

  static QXPlist nilPlistPlaceholder() { return QXPlistNull{}; }
  static bool isNilPlistPlaceholder(const QXPlist& value) { return value.isPlaceholder(); }

  // Each child as a nested system or a property; any other kind is reported and skipped.
  using ChildVisitor = std::function<void(const std::string& identifier, QXRuntimeSystem* system,
                                          QXRuntimeProperty* property)>;
  void forEachChild(const ChildVisitor& visit, std::source_location where = std::source_location::current()) const;

 protected:
  // The subclass's initialiser body: creates and registers its children.
  virtual void setupRuntimeObjects() {}
  // The subclass's declared children by identifier.
  virtual const SlotTable& slots() const;

 private:
  ObjectDictionary objectDictionary_;
  bool atomic_ = false;
};

// A child as log lines show it.
std::string describeRuntimeObject(const QXRuntimeObject& object);

template <typename T>
QXRuntimeClass QXRuntimeSystem::objectClass() {
  return QXRuntimeClass::objects({
      .name = std::make_shared<T>(std::string())->className(),
      .isInstance = [](const QXRuntimeObject& object) { return dynamic_cast<const T*>(&object) != nullptr; },
      .fromDefault = [](std::string identifier, QXRuntimePropertyTruth, QXRuntimePropertyStorage,
                        const QXPlist& value) -> std::shared_ptr<QXRuntimeObject> {
        auto system = make<T>(std::move(identifier));
        if (const auto* defaults = value.get<QXPlistDictionary>()) system->overrideObjectDefaultPlistValues(*defaults);
        return system;
      },
      .fromValue = [](const std::shared_ptr<QXRuntimeObject>& current, std::string identifier, QXRuntimePropertyTruth,
                      QXRuntimePropertyStorage, const QXPlist& value) -> std::shared_ptr<QXRuntimeObject> {
        auto system = std::dynamic_pointer_cast<T>(current);
        if (!system) system = make<T>(std::move(identifier));
        system->updateObjectPlistValues(value.get<QXPlistDictionary>());
        return system;
      },
  });
}

}  // namespace app::runtime_system
