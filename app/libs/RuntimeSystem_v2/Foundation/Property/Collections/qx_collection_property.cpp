/*
 * Implements a collection property whose elements are plain values or runtime objects, written
 * once for arrays and dictionaries with the differences kept in Places. An incoming property list
 * is converted to a container by valueFromPlistValue or defaultValueFromDefaultPlistValue and
 * handed to setValue or setDefaultValue. Both change the value through replaceValueLocked, the one
 * place that swaps it and moves the observer registration from the old elements to the new.
 * plistValue writes the way back. The element class has to be set before the first value, since it
 * decides whether elements are observed.
 */
#include "app/libs/RuntimeSystem_v2/Foundation/Property/Collections/qx_collection_property.h"

#include <fmt/format.h>

#include <utility>

namespace app::runtime_system {
namespace {

using framework::foundation::QXLogLevel;
using ObjectPtr = std::shared_ptr<QXRuntimeObject>;

// What differs between the two shapes: keys, lookup, appending and the reset line.
template <typename Shape>
struct Places;

template <>
struct Places<QXArrayShape> {
  using Container = QXArrayShape::Container;
  // The identifier given to an element made for this position: 2 becomes "2".
  static std::string identifier(std::size_t index) { return fmt::format("{}", index); }
  template <typename C>
  static auto* find(C& container, std::size_t index) {
    // Null past the end, so a value longer than the default simply finds no counterpart. The
    // pointer is good only while the container is unchanged.
    return index < container.size() ? &container[index] : nullptr;
  }
  // The index is ignored and the element goes to the end, so callers must visit in ascending
  // order. When a caller skips an element the gap closes: with 0 put and 1 skipped, the element
  // visited at 2 lands at 1.
  template <typename C, typename E>
  static void put(C& container, std::size_t, E element) {
    container.push_back(std::move(element));
  }
  template <typename C, typename F>
  static void forEach(const C& container, F&& visit) {
    for (std::size_t i = 0; i < container.size(); ++i) visit(i, container[i]);
  }
  static std::string missingDefault(std::size_t index) {
    return fmt::format("Told to reset index {} to default, but no default value exists", index);
  }
};

template <>
struct Places<QXDictionaryShape> {
  using Container = QXDictionaryShape::Container;
  static std::string identifier(const std::string& key) { return key; }
  template <typename C>
  static auto* find(C& container, const std::string& key) {
    const auto found = container.find(key);
    return found != container.end() ? &found->second : nullptr;
  }
  // Each element keeps its key, so one skipped by a caller does not move the others, unlike in an
  // array.
  template <typename C, typename E>
  static void put(C& container, const std::string& key, E element) {
    container.insert_or_assign(key, std::move(element));
  }
  template <typename C, typename F>
  static void forEach(const C& container, F&& visit) {
    for (const auto& [key, element] : container) visit(key, element);
  }
  static std::string missingDefault(const std::string& key) {
    return fmt::format("Told to reset {} to default, but no default value exists", key);
  }
};

// Null for a plain element. A result that is not null may still point to an empty shared pointer,
// so callers test both.
const ObjectPtr* objectOf(const QXCollectionElement& element) { return std::get_if<ObjectPtr>(&element); }

// The receiver's own equality: a runtime object's isEqual, a plain value's ==.
bool elementsEqual(const QXCollectionElement& a, const QXCollectionElement& b) {
  const auto* objectA = objectOf(a);
  const auto* objectB = objectOf(b);
  // An empty pointer equals nothing, not even another empty pointer.
  if (objectA && objectB) return *objectA && *objectB && (*objectA)->isEqual(**objectB);
  // A runtime object never equals a plain value, even when its written form would be the same.
  if (objectA || objectB) return false;
  return std::get<QXPlist>(a) == std::get<QXPlist>(b);
}

// Equal sizes plus every key of a found in b prove the same set of keys, so b needs no walk of its
// own. {x: 1, y: 2} against {x: 1, z: 2} passes the size test and fails when y is not found.
template <typename Shape>
bool containersEqual(const typename Shape::Container& a, const typename Shape::Container& b) {
  if (a.size() != b.size()) return false;
  bool equal = true;
  Places<Shape>::forEach(a, [&](const auto& key, const QXCollectionElement& element) {
    const auto* other = Places<Shape>::find(b, key);
    // forEach cannot stop early; once equal is false the remaining visits skip the element
    // comparison.
    equal = equal && other != nullptr && elementsEqual(element, *other);
  });
  return equal;
}

// Runtime objects are copied deeply enough to be separate objects, where copying the variant alone
// would share the pointer. An empty pointer stays empty.
QXCollectionElement copyOf(const QXCollectionElement& element) {
  if (const auto* object = objectOf(element)) return *object ? (*object)->copy() : ObjectPtr();
  return element;
}

// An element's own form, as a plain value is or a runtime object gives it.
QXPlist formOf(const QXCollectionElement& element, bool asDefault) {
  if (const auto* object = objectOf(element)) {
    // An empty pointer has an absent form, which plistValue turns into the placeholder.
    if (!*object) return {};
    return asDefault ? (*object)->defaultPlistValue() : (*object)->plistValue();
  }
  return std::get<QXPlist>(element);
}

// Writes each element in full, without comparing it to anything; asDefault matters only for
// runtime objects.
template <typename Shape>
QXPlist containerForm(const typename Shape::Container& container, bool asDefault) {
  typename Shape::PlistContainer out;
  Places<Shape>::forEach(container, [&](const auto& key, const QXCollectionElement& element) {
    Places<Shape>::put(out, key, formOf(element, asDefault));
  });
  return out;
}

}  // namespace

template <typename Derived, typename Shape>
QXCollectionProperty<Derived, Shape>::QXCollectionProperty(std::string identifier)
    : QXRuntimeProperty(std::move(identifier)) {}

// Unregisters by raw pointer because shared_from_this no longer works during destruction. Each
// element is checked for being an object, whatever the declared class is.
template <typename Derived, typename Shape>
QXCollectionProperty<Derived, Shape>::~QXCollectionProperty() {
  if (!value_) return;
  Places<Shape>::forEach(*value_, [this](const auto&, const QXCollectionElement& element) {
    if (const auto* object = objectOf(element); object && *object) (*object)->removeObserver(this);
  });
}

template <typename Derived, typename Shape>
std::shared_ptr<Derived> QXCollectionProperty<Derived, Shape>::make(std::string identifier,
                                                                    QXRuntimePropertyTruth truth,
                                                                    QXRuntimePropertyStorage storage,
                                                                    QXRuntimeClass objectClass) {
  // The class can follow construction here because there is no value yet whose elements would need
  // observing.
  auto collection = QXRuntimeProperty::make<Derived>(std::move(identifier), truth, storage);
  collection->setObjectClass(std::move(objectClass));
  return collection;
}

template <typename Derived, typename Shape>
std::shared_ptr<Derived> QXCollectionProperty<Derived, Shape>::makeWithDefaultPlistValue(
    std::string identifier, QXRuntimePropertyTruth truth, QXRuntimePropertyStorage storage,
    QXRuntimeClass objectClass, QXPlist defaultPlistValue) {
  // An absent default is accepted and leaves the property without default and value; only a
  // present one of the wrong class is refused.
  if (!defaultPlistValue.isAbsent() && !defaultPlistValue.isKindOf(Shape::plistClass)) {
    log().write(QXLogLevel::Error, fmt::format("expected defaultPlistValue of class {}, was given {}",
                                               plistClassName(Shape::plistClass), plistClassName(defaultPlistValue)));
    return nullptr;
  }
  auto collection = QXRuntimeProperty::make<Derived>(std::move(identifier), truth, storage);
  // The conversion reads objectClass, so it has to come before the next statement moves it away.
  auto defaultValue = defaultValueFromDefaultPlistValue(defaultPlistValue, truth, storage, objectClass);
  collection->commonInitWithDefaultValue(std::move(defaultValue), std::move(objectClass));
  return collection;
}

template <typename Derived, typename Shape>
std::shared_ptr<Derived> QXCollectionProperty<Derived, Shape>::makeWithDefaultValue(
    std::string identifier, QXRuntimePropertyTruth truth, QXRuntimePropertyStorage storage,
    QXRuntimeClass objectClass, Container defaultValue) {
  // Checked before anything is made. forEach visits every element, so the test on offending keeps
  // the first mismatch for the log line.
  std::optional<std::string> offending;
  Places<Shape>::forEach(defaultValue, [&](const auto&, const QXCollectionElement& element) {
    if (!offending && !objectClass.isInstance(element)) offending = elementClassName(element);
  });
  if (offending) {
    log().write(QXLogLevel::Error,
                fmt::format("expected defaultValue with {} objects, was given {}", objectClass.name(), *offending));
    return nullptr;
  }
  auto collection = QXRuntimeProperty::make<Derived>(std::move(identifier), truth, storage);
  collection->commonInitWithDefaultValue(std::move(defaultValue), std::move(objectClass));
  return collection;
}

// The order matters: the class comes first because replaceValueLocked consults it. With neither
// default nor value the property counts as being at its default, so setDefaultValue already
// installs the given elements as the value, and setValue then normally finds an equal container.
template <typename Derived, typename Shape>
void QXCollectionProperty<Derived, Shape>::commonInitWithDefaultValue(std::optional<Container> defaultValue,
                                                                      QXRuntimeClass objectClass) {
  setObjectClass(std::move(objectClass));
  setDefaultValue(defaultValue);
  setValue(std::move(defaultValue));
}

template <typename Derived, typename Shape>
QXRuntimeClass QXCollectionProperty<Derived, Shape>::objectClass() const {
  std::lock_guard held(*this);
  return objectClass_;
}

// Changes only the declared class: a value already held is neither converted nor registered or
// unregistered with its elements.
template <typename Derived, typename Shape>
void QXCollectionProperty<Derived, Shape>::setObjectClass(QXRuntimeClass objectClass) {
  std::lock_guard held(*this);
  objectClass_ = std::move(objectClass);
}

template <typename Derived, typename Shape>
auto QXCollectionProperty<Derived, Shape>::defaultValue() const -> std::optional<Container> {
  std::lock_guard held(*this);
  return defaultValue_;
}

// The container is a copy but its runtime objects are shared, so a change made to one of them is a
// change to this collection's element.
template <typename Derived, typename Shape>
auto QXCollectionProperty<Derived, Shape>::value() const -> std::optional<Container> {
  std::lock_guard held(*this);
  return value_;
}

template <typename Derived, typename Shape>
void QXCollectionProperty<Derived, Shape>::replaceValueLocked(std::optional<Container> value) {
  // Needs a property owned by a shared pointer, so this cannot run from a constructor.
  const auto self = std::static_pointer_cast<Derived>(shared_from_this());
  const auto observe = [&](const std::optional<Container>& container, bool add) {
    // Plain elements have nothing to observe.
    if (!container || !objectClass_.isRuntimeObjectClass()) return;
    Places<Shape>::forEach(*container, [&](const auto&, const QXCollectionElement& element) {
      const auto* object = objectOf(element);
      if (!object || !*object) return;
      if (add) {
        (*object)->addObserver(self);
      } else {
        (*object)->removeObserver(this);
      }
    });
  };
  // Removal comes before adding. An element in both the old and the new container would otherwise
  // lose the registration it had just been given.
  observe(value_, false);
  value_ = std::move(value);
  observe(value_, true);
}

template <typename Derived, typename Shape>
void QXCollectionProperty<Derived, Shape>::setValue(std::optional<Container> value) {
  {
    std::lock_guard held(*this);
    // Only two present containers can be found equal here. On a match the old elements stay, and
    // the equal ones passed in are dropped.
    if (value_ && value && containersEqual<Shape>(*value_, *value)) return;
    replaceValueLocked(std::move(value));
  }
  // Outside the block above, so an observer can read this collection again without meeting a held
  // mutex.
  tellObserversObjectDidChange();
}

template <typename Derived, typename Shape>
void QXCollectionProperty<Derived, Shape>::setDefaultValue(const std::optional<Container>& defaultValue) {
  std::lock_guard held(*this);
  // Has to be read before the default is replaced, since it compares the value with the old
  // default.
  const bool wasDefault = isDefaultLocked();
  if (defaultValue) {
    // The default gets its own element copies, so that updating the value's elements in place
    // later cannot alter the default.
    Container copied;
    Places<Shape>::forEach(*defaultValue, [&](const auto& key, const QXCollectionElement& element) {
      Places<Shape>::put(copied, key, copyOf(element));
    });
    defaultValue_ = std::move(copied);
  } else {
    defaultValue_.reset();
  }
  // The value takes the elements passed in, not the copies. With default and value both [1, 2], a
  // new default [3] makes the value [3]; a value of [1, 5] would have stayed.
  if (wasDefault) replaceValueLocked(defaultValue);
}

// An absent value is at the default only when the default is absent too; a present value needs an
// equal default. The caller holds the mutex.
template <typename Derived, typename Shape>
bool QXCollectionProperty<Derived, Shape>::isDefaultLocked() const {
  if (!value_) return !defaultValue_;
  return defaultValue_ && containersEqual<Shape>(*value_, *defaultValue_);
}

template <typename Derived, typename Shape>
bool QXCollectionProperty<Derived, Shape>::isDefault() const {
  std::lock_guard held(*this);
  return isDefaultLocked();
}

template <typename Derived, typename Shape>
QXPlist QXCollectionProperty<Derived, Shape>::defaultPlistValue() const {
  std::lock_guard held(*this);
  if (!defaultValue_) return {};
  return containerForm<Shape>(*defaultValue_, objectClass_.isRuntimeObjectClass());
}

template <typename Derived, typename Shape>
QXPlist QXCollectionProperty<Derived, Shape>::plistValue() const {
  std::lock_guard held(*this);
  if (!value_) return {};
  // Plain elements are written in full, because a null among them is a value of its own and is
  // read back as one.
  if (!objectClass_.isRuntimeObjectClass()) return containerForm<Shape>(*value_, false);
  typename Shape::PlistContainer out;
  Places<Shape>::forEach(*value_, [&](const auto& key, const QXCollectionElement& element) {
    // Matched by place, not by content: an array element equal to the default's element at another
    // index is still written out.
    const auto* defaultElement = defaultValue_ ? Places<Shape>::find(*defaultValue_, key) : nullptr;
    // With default [a, b] and value [a, c] of runtime objects, index 0 becomes the placeholder and
    // index 1 the form of c.
    QXPlist form = defaultElement && elementsEqual(element, *defaultElement) ? QXPlist() : formOf(element, false);
    // An element without a form of its own keeps its place as the placeholder.
    Places<Shape>::put(out, key, form.isAbsent() ? defaultValuePlaceholder() : std::move(form));
  });
  return out;
}

template <typename Derived, typename Shape>
void QXCollectionProperty<Derived, Shape>::setDefaultPlistValue(QXPlist defaultPlistValue) {
  setDefaultValue(defaultValueFromDefaultPlistValue(defaultPlistValue, truth(), storage(), objectClass()));
}

template <typename Derived, typename Shape>
void QXCollectionProperty<Derived, Shape>::setPlistValue(QXPlist plistValue) {
  // Converted outside the mutex: updating an element in place may tell this collection at once.
  std::optional<Container> current;
  std::optional<Container> defaults;
  QXRuntimeClass objectClass = QXRuntimeClass::plist(Shape::plistClass);
  {
    std::lock_guard held(*this);
    current = value_;
    defaults = defaultValue_;
    objectClass = objectClass_;
  }
  // Elements updated in place are the same objects in the old and the new container, so setValue
  // usually sees no difference for them; their changes reach the observers through
  // runtimeObjectDidChange instead.
  setValue(valueFromPlistValue(plistValue, current, defaults, truth(), storage(), objectClass));
}

template <typename Derived, typename Shape>
void QXCollectionProperty<Derived, Shape>::resetToDefault() {
  Container copied;
  if (const auto defaults = defaultValue()) {
    Places<Shape>::forEach(*defaults, [&](const auto& key, const QXCollectionElement& element) {
      // defaultValue() shares its runtime objects with the stored default, so they are copied
      // before becoming the value.
      Places<Shape>::put(copied, key, copyOf(element));
    });
  }
  setValue(std::move(copied));
}

// Rebuilds the collection from its two written forms. The default goes in first because the
// placeholders in plistValue are resolved against it: [null, c] becomes a copy of the new
// default's first element followed by c. The factory cannot refuse the default, as its form is
// either absent or of this shape's class.
template <typename Derived, typename Shape>
std::shared_ptr<QXRuntimeObject> QXCollectionProperty<Derived, Shape>::copy() const {
  auto made = makeWithDefaultPlistValue(identifier(), truth(), storage(), objectClass(), defaultPlistValue());
  finishCopy(*made);
  made->setPlistValue(plistValue());
  return made;
}

// Matches by isEqual, not by address, so a changed object passes if any current element equals it.
// A late call from an element that has left the value is otherwise dropped.
template <typename Derived, typename Shape>
void QXCollectionProperty<Derived, Shape>::runtimeObjectDidChange(QXRuntimeObject& object) {
  bool held = false;
  {
    std::lock_guard locked(*this);
    if (value_) {
      Places<Shape>::forEach(*value_, [&](const auto&, const QXCollectionElement& element) {
        const auto* element_object = objectOf(element);
        held = held || (element_object && *element_object && (*element_object)->isEqual(object));
      });
    }
  }
  // The result is carried out of the locked block so that observers are told with the mutex free.
  if (held) tellObserversObjectDidChange();
}

template <typename Derived, typename Shape>
auto QXCollectionProperty<Derived, Shape>::defaultValueFromDefaultPlistValue(const QXPlist& plist,
                                                                             QXRuntimePropertyTruth truth,
                                                                             QXRuntimePropertyStorage storage,
                                                                             const QXRuntimeClass& objectClass)
    -> std::optional<Container> {
  const auto* elements = plist.get<typename Shape::PlistContainer>();
  // Absent, or not of this shape: there is no default at all, which differs from a present but
  // empty one.
  if (elements == nullptr) return std::nullopt;
  Container out;
  const auto* hooks = objectClass.hooks();
  Places<Shape>::forEach(*elements, [&](const auto& key, const QXPlist& element) {
    if (hooks == nullptr) {
      Places<Shape>::put(out, key, QXCollectionElement(element));
    } else if (hooks->fromDefault) {
      // An element for which the hook returns null is left out.
      if (auto made = hooks->fromDefault(Places<Shape>::identifier(key), truth, storage, element)) {
        Places<Shape>::put(out, key, QXCollectionElement(std::move(made)));
      }
    }
  });
  // An empty list gives an empty default, whereas valueFromPlistValue gives no value for it.
  return out;
}

template <typename Derived, typename Shape>
auto QXCollectionProperty<Derived, Shape>::valueFromPlistValue(const QXPlist& plist,
                                                               const std::optional<Container>& current,
                                                               const std::optional<Container>& defaultValue,
                                                               QXRuntimePropertyTruth truth,
                                                               QXRuntimePropertyStorage storage,
                                                               const QXRuntimeClass& objectClass)
    -> std::optional<Container> {
  const auto* elements = plist.get<typename Shape::PlistContainer>();
  if (elements == nullptr) return std::nullopt;
  Container out;
  const auto* hooks = objectClass.hooks();
  // Each element takes one of four ways: stored as it is for a plain class, copied from the
  // default for a placeholder, skipped when there is no fromValue, or else given to that hook with
  // the current element at the same place.
  Places<Shape>::forEach(*elements, [&](const auto& key, const QXPlist& element) {
    if (hooks == nullptr) {
      Places<Shape>::put(out, key, QXCollectionElement(element));
      return;
    }
    if (isDefaultValuePlaceholder(element)) {
      const auto* defaultElement = defaultValue ? Places<Shape>::find(*defaultValue, key) : nullptr;
      if (defaultElement != nullptr) {
        // Copied so that the value never shares an object with the default.
        Places<Shape>::put(out, key, copyOf(*defaultElement));
      } else {
        log().write(QXLogLevel::Error, Places<Shape>::missingDefault(key));
      }
      return;
    }
    if (!hooks->fromValue) {
      log().assertion("NO", fmt::format("Don't know how to update {} with plist value of {}", objectClass.name(),
                                        describe(element)));
      return;
    }
    const auto* place = current ? Places<Shape>::find(*current, key) : nullptr;
    // Empty when the place is new or holds a plain element; the hook then has nothing to update
    // and has to make an element.
    const ObjectPtr reused = place && objectOf(*place) ? *objectOf(*place) : ObjectPtr();
    if (auto updated = hooks->fromValue(reused, Places<Shape>::identifier(key), truth, storage, element)) {
      Places<Shape>::put(out, key, QXCollectionElement(std::move(updated)));
    }
  });
  // An empty list and one whose elements were all skipped both end as no value.
  if (out.empty()) return std::nullopt;
  return out;
}

// The member templates are defined only in this source, and the header declares these two
// instantiations extern. Another shape needs a line in both places.
template class QXCollectionProperty<QXArrayProperty, QXArrayShape>;
template class QXCollectionProperty<QXDictionaryProperty, QXDictionaryShape>;

}  // namespace app::runtime_system
