// The array and dictionary properties of the older runtime, one template over the two shapes.
// With runtime-object elements a collection is a sub-tree: it observes the elements of its value
// and passes their changes on, keeps its default as a private element-wise copy, and writes its
// property-list form against the default, with the null placeholder where an element equals the
// default's at the same place. A written form updates the current elements in place where it can.
// Collections do not consult the read-only flag. Any thread: the collection's mutex is held while
// its value or default is replaced and while a form is built, never while observers are told; it
// is taken before an element's, never after.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Foundation/Property/Collections/qx_runtime_class.h"

namespace app::runtime_system {

struct QXArrayShape {
  using Key = std::size_t;
  using Container = std::vector<QXCollectionElement>;
  using PlistContainer = QXPlistArray;
  static constexpr QXPlistClass plistClass = QXPlistClass::Array;
};

struct QXDictionaryShape {
  using Key = std::string;
  using Container = std::map<std::string, QXCollectionElement, std::less<>>;
  using PlistContainer = QXPlistDictionary;
  static constexpr QXPlistClass plistClass = QXPlistClass::Dictionary;
};

template <typename Derived, typename Shape>
class QXCollectionProperty : public QXRuntimeProperty, public QXRuntimeObjectObserver {
 public:
  using Container = typename Shape::Container;

  // No class, no default, no value; the factories below set them.
  explicit QXCollectionProperty(std::string identifier);
  ~QXCollectionProperty() override;

  // No default and no value.
  static std::shared_ptr<Derived> make(std::string identifier, QXRuntimePropertyTruth truth,
                                       QXRuntimePropertyStorage storage, QXRuntimeClass objectClass);
  // Null, after an Error line, when the default is present and not of the collection's form.
  static std::shared_ptr<Derived> makeWithDefaultPlistValue(std::string identifier, QXRuntimePropertyTruth truth,
                                                            QXRuntimePropertyStorage storage,
                                                            QXRuntimeClass objectClass, QXPlist defaultPlistValue);
  // Null, after an Error line, when an element is not of the class.
  static std::shared_ptr<Derived> makeWithDefaultValue(std::string identifier, QXRuntimePropertyTruth truth,
                                                       QXRuntimePropertyStorage storage, QXRuntimeClass objectClass,
                                                       Container defaultValue);

  static QXPlist defaultValuePlaceholder() { return QXPlistNull{}; }
  static bool isDefaultValuePlaceholder(const QXPlist& value) { return value == defaultValuePlaceholder(); }

  QXRuntimeClass objectClass() const;
  void setObjectClass(QXRuntimeClass objectClass);
  std::optional<Container> defaultValue() const;
  std::optional<Container> value() const;
  // An equal value does nothing; otherwise the observers are told.
  void setValue(std::optional<Container> value);
  // The default becomes a copy; a collection at its default follows silently.
  void setDefaultValue(const std::optional<Container>& defaultValue);

  std::optional<QXPlistClass> plistValueClass() const override { return Shape::plistClass; }
  QXPlist defaultPlistValue() const override;
  QXPlist plistValue() const override;
  void setDefaultPlistValue(QXPlist defaultPlistValue) override;
  void setPlistValue(QXPlist plistValue) override;
  bool isDefault() const override;
  // A copy of the default's elements; an empty value when there is no default.
  void resetToDefault() override;
  std::shared_ptr<QXRuntimeObject> copy() const override;

  void runtimeObjectDidChange(QXRuntimeObject& object) override;

  static std::optional<Container> defaultValueFromDefaultPlistValue(const QXPlist& plist,
                                                                    QXRuntimePropertyTruth truth,
                                                                    QXRuntimePropertyStorage storage,
                                                                    const QXRuntimeClass& objectClass);
  static std::optional<Container> valueFromPlistValue(const QXPlist& plist, const std::optional<Container>& current,
                                                      const std::optional<Container>& defaultValue,
                                                      QXRuntimePropertyTruth truth, QXRuntimePropertyStorage storage,
                                                      const QXRuntimeClass& objectClass);

 private:
  void commonInitWithDefaultValue(std::optional<Container> defaultValue, QXRuntimeClass objectClass);
  // Under the collection's mutex.
  void replaceValueLocked(std::optional<Container> value);
  bool isDefaultLocked() const;

  QXRuntimeClass objectClass_ = QXRuntimeClass::plist(Shape::plistClass);
  std::optional<Container> defaultValue_;
  std::optional<Container> value_;
};

class QXArrayProperty : public QXCollectionProperty<QXArrayProperty, QXArrayShape> {
  QX_RUNTIME_CLASS(QXArrayProperty)
  using QXCollectionProperty::QXCollectionProperty;

  static QXPlist defaultArrayValuePlaceholder() { return defaultValuePlaceholder(); }
  static bool isDefaultArrayValuePlaceholder(const QXPlist& value) { return isDefaultValuePlaceholder(value); }
  QXRuntimeClass arrayObjectClass() const { return objectClass(); }
};

class QXDictionaryProperty : public QXCollectionProperty<QXDictionaryProperty, QXDictionaryShape> {
  QX_RUNTIME_CLASS(QXDictionaryProperty)
  using QXCollectionProperty::QXCollectionProperty;

  static QXPlist defaultDictionaryValuePlaceholder() { return defaultValuePlaceholder(); }
  static bool isDefaultDictionaryValuePlaceholder(const QXPlist& value) { return isDefaultValuePlaceholder(value); }
  QXRuntimeClass dictionaryObjectClass() const { return objectClass(); }
};

extern template class QXCollectionProperty<QXArrayProperty, QXArrayShape>;
extern template class QXCollectionProperty<QXDictionaryProperty, QXDictionaryShape>;

}  // namespace app::runtime_system
