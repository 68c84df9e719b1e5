// A screen the reverse window can host: a view with an optional title. The controller owns its
// view while the view has no parent; a parent that takes the view owns it from then on. GUI
// thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>

namespace app::screen_manager_ui {

class QXViewController {
 public:
  QXViewController() = default;
  virtual ~QXViewController() {
    if (view_ && !view_->parent()) delete view_.data();
  }
  QXViewController(const QXViewController&) = delete;
  QXViewController& operator=(const QXViewController&) = delete;

  QWidget* view() const { return view_; }
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }

 protected:
  void setView(QWidget* view) { view_ = view; }

 private:
  QPointer<QWidget> view_;
  std::optional<std::string> title_;
};

}  // namespace app::screen_manager_ui
