// A QObject's Qt properties seen as key-value properties, so that the state tree's two-way
// bindings can bind them: each readable, writable property with a NOTIFY signal becomes a key of
// the same name; a write sets the property, and only the property's own NOTIFY signal tells the
// key's observers, so writing an unchanged value tells nobody. Main thread (the object's).
#pragma once

#include <QtCore/QMetaProperty>
#include <QtCore/QObject>

#include <map>
#include <memory>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"

namespace app::server_preferences_ui {

class QXQtPropertyRelay;

class QXQtPropertyObservable final : public app::runtime_system::QXKeyValueObject {
 public:
  // `object` must outlive the adaptor.
  QXQtPropertyObservable(QObject& object, std::string className);
  ~QXQtPropertyObservable() override;

  void setValueForKey(const QXCoreValue& value, const std::string& key) override;

 private:
  friend class QXQtPropertyRelay;
  void notifyIndexFired(int signalIndex);

  QObject& object_;
  std::map<std::string, QMetaProperty> properties_;
  std::unique_ptr<QXQtPropertyRelay> relay_;
};

}  // namespace app::server_preferences_ui
