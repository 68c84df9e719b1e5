// Tells of a window's accepted close. Its owner lets the window's controller go only after the
// close has run (posted to the main queue), since the window is still inside its own event then.
#pragma once

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtWidgets/QWidget>

#include <functional>
#include <utility>

namespace app::orivane {

class WindowCloseWatcher final : public QObject {
 public:
  explicit WindowCloseWatcher(std::function<void(QWidget*)> closed) : closed_(std::move(closed)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) closed_(static_cast<QWidget*>(watched));
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void(QWidget*)> closed_;
};

}  // namespace app::orivane
