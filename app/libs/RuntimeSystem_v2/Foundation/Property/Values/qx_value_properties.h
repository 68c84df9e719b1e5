// The value properties of the older runtime: float, integer, Boolean, point, size and rect
// properties keep a typed copy (the mirror) of their value and default beside the property-list
// forms; string and date properties read both straight from the property-list forms. The mirror
// reflects the last write, while the property-list value is what is compared, stored and sent: a
// float property's mirror keeps the double it was given, its property-list value the nearest
// 32-bit float. Any thread, as the base property.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "app/libs/RuntimeSystem_v2/Foundation/Property/qx_runtime_property.h"
#include "framework/Foundation/qx_geometry.h"

namespace app::runtime_system {

// One row of the family: the typed value, its property-list class, the two conversions (the
// second with its fallback for another class or absent) and its form in a binding.
template <typename Derived, typename Traits>
class QXMirroredProperty : public QXRuntimeProperty {
 public:
  using Value = typename Traits::Value;

  using QXRuntimeProperty::QXRuntimeProperty;

  // initWithIdentifier:truth:storage:defaultValue: — default and value start equal. A subclass
  // names itself: Sub::make<Sub>(…).
  template <typename T = Derived>
  static std::shared_ptr<T> make(std::string identifier, QXRuntimePropertyTruth truth,
                                 QXRuntimePropertyStorage storage, Value defaultValue) {
    return QXRuntimeProperty::make<T>(std::move(identifier), truth, storage, Traits::plistFromValue(defaultValue));
  }

  std::optional<QXPlistClass> plistValueClass() const override { return Traits::plistClass; }

  Value value() const {
    std::lock_guard held(valueLock());
    return value_;
  }
  Value defaultValue() const {
    std::lock_guard held(valueLock());
    return defaultValue_;
  }

  void setPlistValue(QXPlist plistValue) override {
    raiseIfReadOnly();
    {
      std::lock_guard held(valueLock());
      value_ = Traits::valueFromPlist(plistValue);
    }
    QXRuntimeProperty::setPlistValue(std::move(plistValue));
  }
  void setDefaultPlistValue(QXPlist defaultPlistValue) override {
    {
      std::lock_guard held(valueLock());
      defaultValue_ = Traits::valueFromPlist(defaultPlistValue);
    }
    QXRuntimeProperty::setDefaultPlistValue(std::move(defaultPlistValue));
  }
  // The mirror keeps exactly the value given.
  void setValue(Value value) {
    raiseIfReadOnly();
    {
      std::lock_guard held(valueLock());
      value_ = value;
    }
    QXRuntimeProperty::setPlistValue(Traits::plistFromValue(value));
  }
  void setDefaultValue(Value defaultValue) {
    {
      std::lock_guard held(valueLock());
      defaultValue_ = defaultValue;
    }
    QXRuntimeProperty::setDefaultPlistValue(Traits::plistFromValue(defaultValue));
  }

  bool hasTypedValue() const override { return true; }
  std::optional<QXCoreValue> bindingValue() const override { return Traits::coreFromValue(value()); }
  void setBindingValue(const QXCoreValue& value) override {
    if (auto typed = Traits::valueFromCore(value)) setValue(*typed);
  }

 private:
  Value value_{};
  Value defaultValue_{};
};

// The value of a property-list number or a binding's number, whatever its kind.
std::optional<double> numberFromCore(const framework::runtime::QXCoreValue& value);

struct QXFloatTraits {
  using Value = double;
  static constexpr QXPlistClass plistClass = QXPlistClass::Number;
  static QXPlist plistFromValue(double value) { return static_cast<double>(static_cast<float>(value)); }
  static double valueFromPlist(const QXPlist& plist) {
    return static_cast<double>(static_cast<float>(plist.doubleValue().value_or(0.0)));
  }
  static std::optional<framework::runtime::QXCoreValue> coreFromValue(double value) {
    return static_cast<float>(value);
  }
  static std::optional<double> valueFromCore(const framework::runtime::QXCoreValue& value) {
    return numberFromCore(value);
  }
};

struct QXIntegerTraits {
  using Value = std::int64_t;
  static constexpr QXPlistClass plistClass = QXPlistClass::Number;
  static QXPlist plistFromValue(std::int64_t value) { return value; }
  static std::int64_t valueFromPlist(const QXPlist& plist) { return plist.integerValue().value_or(0); }
  static std::optional<framework::runtime::QXCoreValue> coreFromValue(std::int64_t value) { return value; }
  static std::optional<std::int64_t> valueFromCore(const framework::runtime::QXCoreValue& value);
};

struct QXBooleanTraits {
  using Value = bool;
  static constexpr QXPlistClass plistClass = QXPlistClass::Number;
  static QXPlist plistFromValue(bool value) { return value; }
  static bool valueFromPlist(const QXPlist& plist) { return plist.boolValue().value_or(false); }
  static std::optional<framework::runtime::QXCoreValue> coreFromValue(bool value) { return value; }
  static std::optional<bool> valueFromCore(const framework::runtime::QXCoreValue& value);
};

// Point, size and rect: a text property-list value, its record as the mirror.
template <typename Record, std::string (*toText)(Record), Record (*fromText)(std::string_view)>
struct QXGeometryTraits {
  using Value = Record;
  static constexpr QXPlistClass plistClass = QXPlistClass::String;
  static QXPlist plistFromValue(Record value) { return toText(value); }
  static Record valueFromPlist(const QXPlist& plist) {
    const auto* text = plist.get<std::string>();
    return text ? fromText(*text) : Record{};
  }
  // Only a point has a binding form.
  static std::optional<framework::runtime::QXCoreValue> coreFromValue(Record value) {
    if constexpr (std::is_same_v<Record, framework::foundation::CGPoint>) {
      return value;
    } else {
      return std::nullopt;
    }
  }
  static std::optional<Record> valueFromCore(const framework::runtime::QXCoreValue& value) {
    if constexpr (std::is_same_v<Record, framework::foundation::CGPoint>) {
      if (const auto* point = std::get_if<framework::foundation::CGPoint>(&value)) return *point;
    }
    return std::nullopt;
  }
};

using QXPointTraits = QXGeometryTraits<framework::foundation::CGPoint, framework::foundation::QXStringFromPoint,
                                       framework::foundation::QXPointFromString>;
using QXSizeTraits = QXGeometryTraits<framework::foundation::CGSize, framework::foundation::QXStringFromSize,
                                      framework::foundation::QXSizeFromString>;
using QXRectTraits = QXGeometryTraits<framework::foundation::CGRect, framework::foundation::QXStringFromRect,
                                      framework::foundation::QXRectFromString>;

class QXFloatProperty : public QXMirroredProperty<QXFloatProperty, QXFloatTraits> {
  QX_RUNTIME_CLASS(QXFloatProperty)
  using QXMirroredProperty::QXMirroredProperty;
};

class QXIntegerProperty : public QXMirroredProperty<QXIntegerProperty, QXIntegerTraits> {
  QX_RUNTIME_CLASS(QXIntegerProperty)
  using QXMirroredProperty::QXMirroredProperty;
};

class QXBooleanProperty : public QXMirroredProperty<QXBooleanProperty, QXBooleanTraits> {
  QX_RUNTIME_CLASS(QXBooleanProperty)
  using QXMirroredProperty::QXMirroredProperty;
};

class QXPointProperty : public QXMirroredProperty<QXPointProperty, QXPointTraits> {
  QX_RUNTIME_CLASS(QXPointProperty)
  using QXMirroredProperty::QXMirroredProperty;
};

class QXSizeProperty : public QXMirroredProperty<QXSizeProperty, QXSizeTraits> {
  QX_RUNTIME_CLASS(QXSizeProperty)
  using QXMirroredProperty::QXMirroredProperty;
};

class QXRectProperty : public QXMirroredProperty<QXRectProperty, QXRectTraits> {
  QX_RUNTIME_CLASS(QXRectProperty)
  using QXMirroredProperty::QXMirroredProperty;
};

// String and date: the typed value is the stored property-list object itself, unconverted.
template <typename Derived, QXPlistClass PlistClass>
class QXObjectValueProperty : public QXRuntimeProperty {
 public:
  using QXRuntimeProperty::QXRuntimeProperty;

  template <typename T = Derived>
  static std::shared_ptr<T> make(std::string identifier, QXRuntimePropertyTruth truth,
                                 QXRuntimePropertyStorage storage, QXPlist defaultValue) {
    return QXRuntimeProperty::make<T>(std::move(identifier), truth, storage, std::move(defaultValue));
  }

  std::optional<QXPlistClass> plistValueClass() const override { return PlistClass; }
  QXPlist value() const { return plistValue(); }
  QXPlist defaultValue() const { return defaultPlistValue(); }
  void setValue(QXPlist value) { setPlistValue(std::move(value)); }
  void setDefaultValue(QXPlist defaultValue) { setDefaultPlistValue(std::move(defaultValue)); }

  bool hasTypedValue() const override { return true; }
  // Text travels as text; a date has no binding form.
  std::optional<QXCoreValue> bindingValue() const override {
    const QXPlist stored = value();
    if (const auto* text = stored.template get<std::string>()) return QXCoreValue(*text);
    return std::nullopt;
  }
  void setBindingValue(const QXCoreValue& value) override {
    if (const auto* text = std::get_if<std::string>(&value); text && PlistClass == QXPlistClass::String) {
      setValue(*text);
    }
  }
};

class QXStringProperty : public QXObjectValueProperty<QXStringProperty, QXPlistClass::String> {
  QX_RUNTIME_CLASS(QXStringProperty)
  using QXObjectValueProperty::QXObjectValueProperty;
};

class QXDateProperty : public QXObjectValueProperty<QXDateProperty, QXPlistClass::Date> {
  QX_RUNTIME_CLASS(QXDateProperty)
  using QXObjectValueProperty::QXObjectValueProperty;
};

}  // namespace app::runtime_system
