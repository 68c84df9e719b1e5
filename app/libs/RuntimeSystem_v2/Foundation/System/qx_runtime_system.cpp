/*
 * Keeps a node's children in a map sorted by identifier and runs its operations by walking that
 * map. Registration stores a child, hands it to the subclass's member, then makes the system its
 * parent and observer, so a change climbs from system to system up to the root. Reading gathers
 * the children's values into a dictionary, and writing splits a dictionary among them by
 * identifier, both recursing through nested systems. Copying combines the two on a fresh instance.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_runtime_system.h"

#include <fmt/format.h>

#include <mutex>

namespace app::runtime_system {

QXRuntimeSystem::QXRuntimeSystem(std::string identifier) : QXRuntimeObject(std::move(identifier)) {}

QXRuntimeSystem::~QXRuntimeSystem() = default;

// The table is static because callers get a reference. A subclass that does not override this has
// its children reported as not defined, though they are still stored.
const QXRuntimeSystem::SlotTable& QXRuntimeSystem::slots() const {
  static const SlotTable none;
  return none;
}

std::string describeRuntimeObject(const QXRuntimeObject& object) {
  if (const auto* system = dynamic_cast<const QXRuntimeSystem*>(&object)) return system->description();
  if (const auto* property = dynamic_cast<const QXRuntimeProperty*>(&object)) return property->description();
  return fmt::format("<{}:{} {}>", object.className(), static_cast<const void*>(&object), object.identifier());
}

void QXRuntimeSystem::setupRuntimeObject(const std::shared_ptr<QXRuntimeObject>& object, std::source_location where) {
  if (!object) {
    log().assertion("object", "object is nil", where);
    return;
  }
  const std::string& identifier = object->identifier();
  const auto slot = slots().find(identifier);
  if (slot == slots().end()) {
    log().assertion("[self respondsToSelector:NSSelectorFromString(object.identifier)]",
                    fmt::format("object `{}` is not defined in {}", identifier, description()), where);
  }
  if (objectDictionary_.contains(identifier)) {
    log().assertion("self.objectDictionary[object.identifier] == nil",
                    fmt::format("duplicate runtimeObject with identifier: {}", identifier), where);
  }
  if (object->parent()) {
    log().assertion("object.parent == nil",
                    fmt::format("object {} already has a parent", describeRuntimeObject(*object)), where);
  }
  // A child that was reported above is registered all the same; one with a known identifier takes
  // the earlier one's place in the map.
  objectDictionary_.insert_or_assign(identifier, object);
  if (slot != slots().end()) slot->second(*this, object);
  // shared_from_this() needs a shared_ptr that already owns the system, which is why make()
  // registers children after construction and a constructor must not.
  auto self = std::static_pointer_cast<QXRuntimeSystem>(shared_from_this());
  object->setParent(self);
  object->addObserver(self);
}

void QXRuntimeSystem::runtimeObjectDidChange(QXRuntimeObject& object) {
  // The lookup goes by identifier, not by pointer, and an unknown child is reported but its change
  // is still passed on.
  if (!objectDictionary_.contains(object.identifier())) {
    log().assertion("self.objectDictionary[object.identifier] != nil",
                    fmt::format("notified of property change to {}, but {} system does not know about it",
                                object.identifier(), identifier()));
  }
  tellObserversObjectDidChange();
}

// The visitor gets exactly one non-null pointer, so a null system means that property is set.
void QXRuntimeSystem::forEachChild(const ChildVisitor& visit, std::source_location where) const {
  for (const auto& [identifier, object] : objectDictionary_) {
    if (auto* system = dynamic_cast<QXRuntimeSystem*>(object.get())) {
      visit(identifier, system, nullptr);
    } else if (auto* property = dynamic_cast<QXRuntimeProperty*>(object.get())) {
      visit(identifier, nullptr, property);
    } else {
      log().assertion("NO", fmt::format("Unknown runtime object type: {}", object->className()), where);
    }
  }
}

QXPlistDictionary QXRuntimeSystem::defaultPlistDictionary() const {
  std::lock_guard held(*this);
  QXPlistDictionary out;
  for (const auto& [identifier, object] : objectDictionary_) {
    auto value = object->defaultPlistValue();
    if (!value.isAbsent()) out.emplace(identifier, std::move(value));
  }
  return out;
}

QXPlistDictionary QXRuntimeSystem::plistDictionary() const {
  // A nested system locks itself while this lock is held, so locks are taken from parent to child.
  std::lock_guard held(*this);
  QXPlistDictionary out;
  for (const auto& [identifier, object] : objectDictionary_) {
    auto value = object->plistValue();
    if (!value.isAbsent()) out.emplace(identifier, std::move(value));
  }
  return out;
}

QXPlist QXRuntimeSystem::defaultPlistValue() const { return defaultPlistDictionary(); }

QXPlist QXRuntimeSystem::plistValue() const { return plistDictionary(); }

void QXRuntimeSystem::overrideObjectDefaultPlistValues(const QXPlistDictionary& values) {
  forEachChild([&](const std::string& identifier, QXRuntimeSystem* system, QXRuntimeProperty* property) {
    const auto found = values.find(identifier);
    if (found == values.end() || isNilPlistPlaceholder(found->second)) return;
    if (system) {
      // Only a dictionary describes a nested system; anything else from outside is no default.
      if (const auto* nested = found->second.get<QXPlistDictionary>()) system->overrideObjectDefaultPlistValues(*nested);
    } else {
      property->setDefaultPlistValue(found->second);
    }
  });
}

void QXRuntimeSystem::updateObjectPlistValues(const QXPlistDictionary* values) {
  if (values == nullptr) return;
  forEachChild([&](const std::string& identifier, QXRuntimeSystem* system, QXRuntimeProperty* property) {
    QXRuntimeObject& child = system ? static_cast<QXRuntimeObject&>(*system) : *property;
    // A read-only nested system is skipped with its whole subtree, even where one of its children
    // is writable.
    if (child.isReadOnly()) return;
    const auto found = values->find(identifier);
    if (found == values->end()) return;
    // The placeholder becomes an absent value, which clears a property. For a nested system, get()
    // finds no dictionary in it and gives null, so {"inner": null} leaves inner unchanged; a
    // number or text sent to a system is ignored the same way.
    const QXPlist entry = isNilPlistPlaceholder(found->second) ? QXPlist() : found->second;
    if (system) {
      system->updateObjectPlistValues(entry.get<QXPlistDictionary>());
    } else {
      property->setPlistValue(entry);
    }
  });
}

bool QXRuntimeSystem::isDefault() const {
  for (const auto& [identifier, object] : objectDictionary_) {
    if (!object->isDefault()) return false;
  }
  return true;
}

void QXRuntimeSystem::resetToDefault() {
  for (const auto& [identifier, object] : objectDictionary_) object->resetToDefault();
}

void QXRuntimeSystem::setReadOnly(bool readOnly) {
  QXRuntimeObject::setReadOnly(readOnly);
  // Overwrites flags set on single children: turning the system's flag off also makes a child
  // writable that was read-only by itself.
  for (const auto& [identifier, object] : objectDictionary_) object->setReadOnly(readOnly);
}

std::shared_ptr<QXRuntimeObject> QXRuntimeSystem::copy() const {
  auto made = std::static_pointer_cast<QXRuntimeSystem>(newInstance());
  made->setupRuntimeObjects();
  // Defaults go in before values, since a property at its default follows a new default and could
  // otherwise lose the value just copied.
  made->overrideObjectDefaultPlistValues(defaultPlistDictionary());
  const auto values = plistDictionary();
  made->updateObjectPlistValues(&values);
  made->setAtomic(atomic());
  // Comes last because it sets the read-only flag: with the flag already on the children,
  // updateObjectPlistValues would skip them.
  finishCopy(*made);
  return made;
}

std::string QXRuntimeSystem::description() const {
  std::string out = fmt::format("<{}:{} {} objects:{{", className(), static_cast<const void*>(this), identifier());
  for (const auto& [identifier, object] : objectDictionary_) out += fmt::format(" {},", identifier);
  out += " }>";
  return out;
}

std::vector<std::shared_ptr<QXRuntimeObject>> QXRuntimeSystem::allObjects() const {
  std::vector<std::shared_ptr<QXRuntimeObject>> out;
  out.reserve(objectDictionary_.size());
  for (const auto& [identifier, object] : objectDictionary_) out.push_back(object);
  return out;
}

}  // namespace app::runtime_system
