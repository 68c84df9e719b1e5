// The placeholders: while the region is on one screen, each other screen is covered by a grey
// window (353331 at 0.7, level 26, never key) with a message box and a button that moves the region
// there. QXOrivanePlaceholder owns its window (loaded from QXOrivanePlaceholder.ui) and keeps one
// tracking area over the message box; the delegate is held strongly, as the screen manager lives
// for the whole program. Windows are numbered "Placeholder %d" in load order across the process.
// GUI thread only.
#pragma once

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>

#include "app/libs/ScreenManagerUI/Orivane/qx_screen_window_controller.h"

namespace app::screen_manager_ui {

class QXOrivanePlaceholderDelegate {
 public:
  virtual ~QXOrivanePlaceholderDelegate() = default;
  virtual void setSelectedScreen(const QXScreenWindowController::Screen& screen) = 0;
};

// The placeholder's full-screen window: a see-through grey, never taking the keyboard, with
// rectangles of its content that report the pointer entering and leaving them.
class QXOrivanePlaceholderWindow final : public QWidget {
 public:
  using Tag = std::int64_t;
  QXOrivanePlaceholderWindow();

  bool canBecomeKeyWindow() const { return false; }
  bool becomeFirstResponder() const { return false; }
  bool canHide() const { return false; }

  Tag addTrackingRect(QRect rect, std::function<void(bool inside)> onCrossing);
  void removeTrackingRect(Tag tag);
  std::size_t trackingRectCount() const { return tracking_.size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  struct Tracking {
    QRect rect;
    std::function<void(bool)> onCrossing;
    bool inside = false;
  };
  void track(std::optional<QPoint> pointer);

  std::map<Tag, Tracking> tracking_;
  Tag nextTag_ = 1;
};

class QXOrivanePlaceholder final : public QXScreenWindowController {
 public:
  static std::unique_ptr<QXOrivanePlaceholder> orivanePlaceholderForScreen(Screen screen);
  QXOrivanePlaceholder();
  explicit QXOrivanePlaceholder(Screen screen);
  ~QXOrivanePlaceholder() override;

  QXOrivanePlaceholderWindow* placeholderWindow() const;
  QWidget* innerMessageView() const { return innerMessageView_; }
  QPushButton* selectDisplayButton() const { return selectDisplayButton_; }
  QXOrivanePlaceholderWindow::Tag messageTrackingRectTag() const { return messageTrackingRectTag_; }
  // The message box's border, one device pixel of the placeholder's screen.
  double messageBorderWidth() const;

  const std::shared_ptr<QXOrivanePlaceholderDelegate>& delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<QXOrivanePlaceholderDelegate> delegate) { delegate_ = std::move(delegate); }

  void showWindow() override;
  void fadeOut() { close(); }
  void mouseEntered();
  void mouseExited();
  void selectDisplayAction();

 private:
  void awakeFromUi();
  void applyMessageStyle();

  QPointer<QWidget> innerMessageView_;
  QPointer<QPushButton> selectDisplayButton_;
  QXOrivanePlaceholderWindow::Tag messageTrackingRectTag_ = 0;
  std::shared_ptr<QXOrivanePlaceholderDelegate> delegate_;
};

}  // namespace app::screen_manager_ui
