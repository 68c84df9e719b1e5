// QXOrivaneWindow: the transparent, borderless overlay that covers the region's screen and carries
// the selection frame view as its content. Level 26, on every workspace, never taking focus; it
// lets the pointer through at first (an empty input shape, so the click lands beneath) and takes
// pointer moves once it stops ignoring. Presses, drags and releases that this process posted are
// dropped; the rest go to the event delegate with their location in the window (bottom-left).
// The delegate is held weakly and must outlive its use. GUI thread only.
#pragma once

#include <QWidget>

#include "app/libs/ScreenManagerUI/Orivane/qx_region_event.h"
#include "framework/Foundation/geometry.h"

namespace app::screen_manager_ui {

class QXOrivaneWindow;
class QXSelectionView;

class QXOrivaneWindowDelegate {
 public:
  virtual ~QXOrivaneWindowDelegate() = default;
  virtual void orivaneWindowMouseDown(QXOrivaneWindow& window, framework::foundation::CGPoint location) = 0;
  virtual void orivaneWindowMouseDragged(QXOrivaneWindow& window, framework::foundation::CGPoint location) = 0;
  virtual void orivaneWindowMouseUp(QXOrivaneWindow& window, framework::foundation::CGPoint location) = 0;
};

class QXOrivaneWindow final : public QWidget {
 public:
  // A zero-sized window until the controller frames it.
  explicit QXOrivaneWindow(QRect contentRect = {});

  QXSelectionView* contentView() const { return contentView_; }
  QXOrivaneWindowDelegate* eventDelegate() const { return eventDelegate_; }
  void setEventDelegate(QXOrivaneWindowDelegate* delegate) { eventDelegate_ = delegate; }

  bool ignoresMouseEvents() const { return ignoresMouseEvents_; }
  // Reaches the windowing system only on a change.
  void setIgnoresMouseEvents(bool ignores);
  bool acceptsMouseMovedEvents() const { return true; }
  bool canBecomeKeyWindow() const { return true; }
  bool canBecomeMainWindow() const { return true; }
  bool canHide() const { return false; }

  // The window's geometry (global top-left) with the content following at once, shown or not.
  void setFrame(QRect geometry);
  void setVisible(bool visible) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyClickThrough();

  QXSelectionView* contentView_;
  QXOrivaneWindowDelegate* eventDelegate_ = nullptr;
  QXRegionPressFilter pressFilter_;
  bool ignoresMouseEvents_ = true;
  bool shapeNeedsRepeat_ = false;
};

}  // namespace app::screen_manager_ui
