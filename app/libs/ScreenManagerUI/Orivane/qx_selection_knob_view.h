// QXSelectionKnobView: one of the eight 24-point squares on the region's corners and edges, a
// white 10-point centre with a black border. Presses, drags and releases go to its delegate with
// their location in the window (bottom-left), except those this process posted (the pen's clicks
// never grab a knob). The delegate is held weakly. GUI thread only.
#pragma once

#include <QCursor>
#include <QWidget>

#include "app/libs/ScreenManagerUI/Orivane/qx_region_event.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_rules.h"

namespace app::screen_manager_ui {

class QXSelectionKnobView;

class QXSelectionKnobViewDelegate {
 public:
  virtual ~QXSelectionKnobViewDelegate() = default;
  virtual void selectionKnobMouseDown(QXSelectionKnobView& knob, CGPoint location) = 0;
  virtual void selectionKnobMouseDragged(QXSelectionKnobView& knob, CGPoint location) = 0;
  virtual void selectionKnobMouseUp(QXSelectionKnobView& knob, CGPoint location) = 0;
};

class QXSelectionKnobView final : public QWidget {
 public:
  QXSelectionKnobView(QXSelectionKnob knob, QCursor cursor, QWidget* parent);

  QXSelectionKnob knob() const { return knob_; }
  const QCursor& knobCursor() const { return cursor_; }
  void setDelegate(QXSelectionKnobViewDelegate* delegate) { delegate_ = delegate; }
  void setAlpha(double alpha);
  bool acceptsFirstMouse() const { return true; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QXSelectionKnob knob_;
  QCursor cursor_;
  QXSelectionKnobViewDelegate* delegate_ = nullptr;
  QXRegionPressFilter pressFilter_;
  double alpha_ = 1;
};

}  // namespace app::screen_manager_ui
