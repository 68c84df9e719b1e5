// QXRadioSignalView: the expanding radio-signal ring of the discovery, connect and manual Wi-Fi
// panes. While animating, one repeating 0.04 s timer on the main queue steps the ring: it grows
// from the centre to a radius of 62 points, thickens to 30 points and fades out, one cycle of 100
// steps every 4 s. Each step's ring is drawn once into a pixmap at the screen's pixel ratio and
// blitted after: an antialiased stroke 25 times a second cost a core's percents while the window
// waits. The view paints opaquely over its own copy of what its ancestors paint under it, so that a
// step repaints none of them. When one of them paints the next step copies afresh and repaints the
// whole view if the copy differs; when one moves or changes the copy is dropped and the view is
// see-through until the next step. While an ancestor is faded by a graphics effect, or another
// view lies under the ring, it stays see-through. On X, once a cycle has gone round over the
// copy, each step is shown from frames kept on the server (QXRingFrames) without a repaint.
// Main thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/libs/InterfaceHelpers/qx_main_queue_repeating_timer.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_ring_frames.h"
#include "framework/Foundation/geometry.h"
#include "platform/dispatch/main_queue.h"

namespace app::server_boarding::tessaron_panes {

class QXRadioSignalView final : public QWidget {
 public:
  static constexpr double kInterval = 0.04;

  explicit QXRadioSignalView(QWidget* parent = nullptr);
  ~QXRadioSignalView() override;

  // The ring's values at a step, as the timer computes them.
  struct Ring {
    double radius = 0;
    double lineWidth = 0;
    double alpha = 1;
    bool operator==(const Ring&) const = default;
  };
  static Ring ringAtStep(std::int64_t step, bool debugSlowAnimation);
  // Strokes `ring` in `color` (its alpha scaled by the ring's) round the bounding square `square`.
  static void strokeRing(QPainter& painter, const Ring& ring, const QColor& color, const QRectF& square);

  // The queue the timer runs on; the program's main queue until set.
  void setMainQueue(std::shared_ptr<platform::dispatch::MainQueue> queue) { queue_ = std::move(queue); }

  const QColor& signalColor() const { return signalColor_; }
  void setSignalColor(const QColor& color);
  // Offset of the ring's centre from the view's centre, x right and y up.
  framework::foundation::CGPoint centerOffset() const { return centerOffset_; }
  void setCenterOffset(framework::foundation::CGPoint offset);
  bool debugSlowAnimation() const { return debugSlowAnimation_; }
  void setDebugSlowAnimation(bool slow);

  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return timer_ != nullptr; }
  std::int64_t animationStep() const { return step_; }
  const Ring& ring() const { return ring_; }
  // The ring's bounding square in the view's coordinates.
  QRectF ringRect() const;
  // The pixels the ring's stroke can touch.
  QRect strokeBounds() const;
  // The current step's ring over a transparent ground, covering strokeBounds(); drawn at most once
  // a step until the colour, offset, size or pixel ratio changes.
  const QPixmap& currentFrame();
  // Whether the view paints over its own copy of what lies under it, and how often it took one.
  bool paintsOverGround() const { return testAttribute(Qt::WA_OpaquePaintEvent); }
  int groundCopies() const { return groundCopies_; }
  // Where the steps' frames are kept and shown; on X through the toolkit's connection until set.
  void setFramePresenters(QXRingFrames::PresenterFactory factory);
  const QXRingFrames& frames() const { return *ringFrames_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void animationTimerCallback();
  void dropFrames();
  // Opaque exactly while a copy of the ground can stand for the views under the ring; called at
  // each step, where the copy is taken afresh when dropped.
  void choosePainting();
  bool groundCanStandForWhatIsUnder() const;
  void copyGround();
  void dropGround();
  // Asks Qt to repaint `region`, as the view's own repaint.
  void requestRepaint(const QRegion& region);
  void repaintWhole() { requestRepaint(QRegion(rect())); }

  QImage ground_;
  bool copyingGround_ = false;
  // An ancestor painted since the copy: the next step copies again and repaints on a difference.
  bool groundSuspect_ = false;
  int groundCopies_ = 0;
  // The views the ground was copied from, whose changes make it stale.
  std::vector<QPointer<QWidget>> watched_;

  std::shared_ptr<platform::dispatch::MainQueue> queue_;
  QColor signalColor_;
  framework::foundation::CGPoint centerOffset_;
  bool debugSlowAnimation_ = false;
  Ring ring_;
  std::unique_ptr<interface_helpers::QXMainQueueRepeatingTimer> timer_;
  std::int64_t step_ = 0;
  // One per step of the cycle, empty until first drawn.
  std::vector<QPixmap> frames_;
  qreal framesRatio_ = 0;
  std::unique_ptr<QXRingFrames> ringFrames_;
};

}  // namespace app::server_boarding::tessaron_panes
