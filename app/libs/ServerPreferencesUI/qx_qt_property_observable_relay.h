// The receiver of the adapted object's NOTIFY signals (a slot needs its own QObject).
#pragma once

#include <QtCore/QObject>

namespace app::server_preferences_ui {

class QXQtPropertyObservable;

class QXQtPropertyRelay final : public QObject {
  Q_OBJECT
 public:
  explicit QXQtPropertyRelay(QXQtPropertyObservable& owner) : owner_(owner) {}

 public slots:
  void changed();

 private:
  QXQtPropertyObservable& owner_;
};

}  // namespace app::server_preferences_ui
