// QXRingFrames: the waiting ring's steps shown past Qt's repaint. The first time a step comes
// round its part of the window (the ground, the ring and whatever lies over it: the doghead, the
// texts) is rendered once and kept on the X server; when the step comes again it is shown there
// with one copy, with no repaint, no shared-memory round trip and no event back, because Qt's own
// path costs the waiting window more than a percent of a core by itself. Anything Qt paints over
// the ring's view that a step did not ask for drops every frame, as does a change of the ring's
// look: steps repaint through Qt again and keep their frames afresh. While frames are shown Qt's
// copy of the window holds an older ring; the first step through Qt again, or an expose (seen
// before Qt flushes that copy to the screen), repaints the whole view so that the two agree again.
// Offscreen or without X no presenter is made and every step goes through Qt. Main thread only.
#pragma once

#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtGui/QRegion>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/windowing/frame_presenter.h"

class QWidget;

namespace app::server_boarding::tessaron_panes {

class QXRingFrames final : public QObject {
 public:
  using Presenter = platform::windowing::FramePresenter;
  // A presenter for the view's top-level window; null where none can be made.
  using PresenterFactory = std::function<std::unique_ptr<Presenter>(QWidget& window)>;
  // On the X server through the toolkit's own connection; null under any other platform.
  static PresenterFactory x11Presenters();

  QXRingFrames(QWidget& view, PresenterFactory factory);
  ~QXRingFrames() override;
  QXRingFrames(const QXRingFrames&) = delete;
  QXRingFrames& operator=(const QXRingFrames&) = delete;

  // Frames from this index on are never kept: the slow debugging cycle's thousand would hold tens
  // of megabytes on the server.
  static constexpr std::size_t kMostFrames = 100;

  // The view stepped to frame `index`, whose changes lie in `place` (the view's coordinates).
  // True: the kept frame is on screen and Qt need repaint nothing. False: the caller repaints
  // `place` through Qt; the frame was kept for the next time round if the window allows.
  bool step(std::size_t index, const QRect& place);
  // A repaint the view asks of Qt for itself: what Qt paints there is no change.
  void expectRepaint(const QRegion& region);
  // Forgets every frame: the ring's look, size or place changed.
  void drop();

  // While one lives, paints are the view's own renderings (its copy of the ground), not changes.
  class Rendering {
   public:
    explicit Rendering(QXRingFrames& frames) : frames_(frames) { ++frames_.rendering_; }
    ~Rendering() { --frames_.rendering_; }
    Rendering(const Rendering&) = delete;
    Rendering& operator=(const Rendering&) = delete;

   private:
    QXRingFrames& frames_;
  };
  bool rendering() const { return rendering_ > 0; }

  std::size_t framesKept() const;
  int framesShown() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool usable();
  void keep(std::size_t index, const QRect& inWindow);
  // Qt repaints the whole view once the screen shows frames its copy does not hold.
  void catchUp();
  QRect viewInWindow() const;

  QWidget& view_;
  PresenterFactory factory_;
  std::unique_ptr<Presenter> presenter_;
  quintptr presenterWindow_ = 0;
  // Where each kept frame lies in the window, in its logical pixels; empty where none is kept.
  std::vector<QRect> kept_;
  qreal keptRatio_ = 0;
  // Repaints the view asked for since its last step, in the window's coordinates.
  QRegion expected_;
  bool paintedSinceStep_ = false;
  bool showing_ = false;
  int rendering_ = 0;
  int shown_ = 0;
};

}  // namespace app::server_boarding::tessaron_panes
