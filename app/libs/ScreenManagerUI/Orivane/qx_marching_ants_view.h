// QXMarchingAntsView: the dashed one-point line along one side of the region, 21 points thick with
// the line 10 points in. Its pattern ("ants", a Qt resource) steps one point every 0.04 s on the
// main queue, clockwise round the region, while the view is shown: animating from creation until
// stopped, its timer runs only while the view is visible with some of its line inside its window,
// and never outlives it. GUI thread only.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <memory>

#include "app/libs/ScreenManagerUI/Orivane/qx_selection_rules.h"
#include "platform/dispatch/cancellable.h"
#include "platform/dispatch/main_queue.h"

namespace app::screen_manager_ui {

inline constexpr auto kQXAntsInterval = std::chrono::milliseconds(40);

class QXMarchingAntsView final : public QWidget {
 public:
  QXMarchingAntsView(QXAntsDirection direction, double dimension, QWidget* parent);
  ~QXMarchingAntsView() override;

  QXAntsDirection direction() const { return direction_; }
  double lineWidth() const { return kQXAntsLineWidth; }
  double lineMargin() const { return kQXAntsLineMargin; }
  long animationOffset() const { return animationOffset_; }
  bool animating() const { return animating_; }
  // Whether a step is due: animating, shown and some of the line inside the window.
  bool marching() const { return marching_; }
  // The pattern layer's frame in the line's coordinates, as it is drawn.
  CGRect antsLayerFrame() const { return antsLayer_; }

  void startAnimation();
  void stopAnimation();
  // The frame in the parent's bottom-left coordinates; sizes the pattern to the parent.
  void setFrame(CGRect frame);
  CGRect frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Posts the next step when animating and visible, or cancels the one pending.
  void schedule();
  void tick();
  bool lineShows() const;

  QXAntsDirection direction_;
  std::shared_ptr<platform::dispatch::MainQueue> queue_;
  platform::dispatch::Cancellable timer_;
  bool animating_ = false;
  bool marching_ = false;
  long animationOffset_ = 0;
  CGRect frame_;
  CGRect antsLayer_;
  QPixmap antsImage_;
};

}  // namespace app::screen_manager_ui
