// QXMiniWindow: the floating panel of the mini window. A frameless, see-through tool window that is
// shown without taking focus, sits at level 25 on every workspace, cannot be hidden with the
// application, and is moved by dragging its background. GUI thread only.
#pragma once

#include <QWidget>

#include "framework/Foundation/geometry.h"

namespace app::screen_manager_ui {

inline constexpr int kQXMiniWindowLevel = 25;

class QXMiniWindow final : public QWidget {
 public:
  // `contentRect` in global top-left; the panel's own style whatever the caller wants.
  explicit QXMiniWindow(QRect contentRect = {});

  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  // Reaches the window only on a change.
  void setIgnoresMouseEvents(bool ignores);
  bool canBecomeKeyWindow() const { return true; }
  bool canBecomeMainWindow() const { return true; }
  bool becomeFirstResponder() const { return true; }
  bool canHide() const { return false; }
  bool isMovableByWindowBackground() const { return true; }
  bool hasShadow() const { return true; }

  int level() const;
  void setLevel(int level);
  double alphaValue() const { return windowOpacity(); }
  void setAlphaValue(double alpha) { setWindowOpacity(alpha); }
  // Global bottom-left.
  framework::foundation::CGRect frame() const;
  void setFrameOrigin(framework::foundation::CGPoint origin);
  // The compositor draws the shadow from the window's shape, so there is nothing to redo.
  void invalidateShadow() {}
  void setVisible(bool visible) override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  bool ignoresMouseEvents_ = false;
  QPoint dragStartGlobal_;
  QPoint dragStartPosition_;
};

}  // namespace app::screen_manager_ui
