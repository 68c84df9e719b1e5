/*
 * Presents a QObject's Qt properties as string keys with typed values. The constructor declares
 * each usable property and connects its NOTIFY signal to a single relay slot. A write is converted
 * to the property's type and stored there; the resulting signal returns through the relay, whose
 * signal index notifyIndexFired() turns back into key names. Both property loops start at
 * propertyOffset(), so inherited properties take no part.
 */
#include "app/libs/ServerPreferencesUI/qx_qt_property_observable.h"

#include <QtCore/QMetaProperty>

#include <type_traits>
#include <variant>

#include "app/libs/ServerPreferencesUI/qx_qt_property_observable_relay.h"

namespace app::server_preferences_ui {
namespace {

using framework::runtime::QXCoreValue;

// Integers widen to 64 bits, except UChar, which stays 8-bit, and doubles narrow to float. Any
// other type gives nullopt.
std::optional<QXCoreValue> coreValueOf(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::Bool: return QXCoreValue(value.toBool());
    case QMetaType::Float:
    case QMetaType::Double: return QXCoreValue(value.toFloat());
    case QMetaType::UChar: return QXCoreValue(static_cast<std::uint8_t>(value.toUInt()));
    case QMetaType::UInt:
    case QMetaType::ULongLong: return QXCoreValue(static_cast<std::uint64_t>(value.toULongLong()));
    case QMetaType::Int:
    case QMetaType::LongLong: return QXCoreValue(static_cast<std::int64_t>(value.toLongLong()));
    case QMetaType::QString: return QXCoreValue(value.toString().toStdString());
    default: return std::nullopt;
  }
}

QVariant variantOf(const QXCoreValue& value) {
  return std::visit(
      [](const auto& v) -> QVariant {
        using V = std::decay_t<decltype(v)>;
        // Must come before the unsigned test: std::is_unsigned_v<bool> is true, so a bool would
        // otherwise leave as a number.
        if constexpr (std::is_same_v<V, bool>) {
          return QVariant(v);
        } else if constexpr (std::is_floating_point_v<V>) {
          return QVariant(static_cast<double>(v));
        } else if constexpr (std::is_unsigned_v<V>) {
          return QVariant(static_cast<qulonglong>(v));
        } else if constexpr (std::is_integral_v<V>) {
          return QVariant(static_cast<qlonglong>(v));
        } else if constexpr (std::is_same_v<V, std::string>) {
          return QVariant(QString::fromStdString(v));
        } else {
          return QVariant();
        }
      },
      value);
}

}  // namespace

// senderSignalIndex() is meaningful only while a signal is invoking this slot; it is what lets one
// slot serve every property.
void QXQtPropertyRelay::changed() { owner_.notifyIndexFired(senderSignalIndex()); }

QXQtPropertyObservable::QXQtPropertyObservable(QObject& object, std::string className)
    : QXKeyValueObject(std::move(className)), object_(object), relay_(std::make_unique<QXQtPropertyRelay>(*this)) {
  const QMetaObject* meta = object.metaObject();
  // Property signals are known only at run time as QMetaMethod, and that overload of connect()
  // wants the slot as a QMetaMethod too.
  const QMetaMethod slot = relay_->metaObject()->method(relay_->metaObject()->indexOfSlot("changed()"));
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    if (!property.isReadable() || !property.isWritable() || !property.hasNotifySignal()) continue;
    const std::string key = property.name();
    declareProperty(
        key, [this, property] { return coreValueOf(property.read(&object_)); },
        [this, key](const QXCoreValue& value) { setValueForKey(value, key); });
    properties_.emplace(key, property);
    QObject::connect(&object, property.notifySignal(), relay_.get(), slot);
  }
}

QXQtPropertyObservable::~QXQtPropertyObservable() = default;

void QXQtPropertyObservable::setValueForKey(const QXCoreValue& value, const std::string& key) {
  // Only the write: the property's NOTIFY signal tells the observers when the value changed.
  const auto found = properties_.find(key);
  if (found == properties_.end()) return;
  QVariant converted = variantOf(value);
  // A uint property given a 64-bit 3 receives a uint 3; when the conversion fails, the property
  // keeps its old value.
  if (converted.convert(found->second.metaType())) found->second.write(&object_, converted);
}

void QXQtPropertyObservable::notifyIndexFired(int signalIndex) {
  const QMetaObject* meta = object_.metaObject();
  // No early exit on a match: properties may share one NOTIFY signal, and each of their keys must
  // be told.
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    if (property.hasNotifySignal() && property.notifySignalIndex() == signalIndex) didChangeValueForKey(property.name());
  }
}

}  // namespace app::server_preferences_ui
