// The window controllers of the region: QXWindowController owns one top-level and names the
// content view in it (what a reverse window can host); QXScreenWindowController adds the screen
// the window belongs to and finds the view under a point. The controller owns its window. GUI
// thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "framework/Foundation/geometry.h"
#include "platform/coregraphics/ns_screen.h"

namespace app::screen_manager_ui {

class QXWindowController {
 public:
  QXWindowController() = default;
  virtual ~QXWindowController();
  QXWindowController(const QXWindowController&) = delete;
  QXWindowController& operator=(const QXWindowController&) = delete;

  // None until set; the controller deletes a window it still holds when it goes.
  QWidget* window() const { return window_; }
  virtual QWidget* contentView() const;
  virtual void showWindow();
  virtual void close();

 protected:
  void setWindow(QWidget* window);

 private:
  QPointer<QWidget> window_;
};

class QXScreenWindowController : public QXWindowController {
 public:
  using Screen = std::optional<platform::coregraphics::NSScreen>;

  const Screen& screen() const { return screen_; }
  virtual void setScreen(Screen screen) { screen_ = std::move(screen); }

  // The deepest view at a point of the content view (bottom-left); none for the content view
  // itself or outside it.
  QWidget* hitTest(framework::foundation::CGPoint point) const;

 private:
  Screen screen_;
};

// The window geometry (global top-left) of a screen frame (global bottom-left).
QRect QXWindowGeometryForScreenFrame(const framework::foundation::CGRect& frame);

}  // namespace app::screen_manager_ui
