// QXSelectionView: the content of the overlay window, in the screen's local coordinates. It dims
// the screen outside the region (grey 353331 at 0.7), runs the ants lines round it, puts the eight
// knobs on its corners and edges and floats the toolbar next to it. Dragging the ants (through the
// window) moves the region, dragging a knob resizes it; the delegate hears will-change on the
// first step of a drag and did-change on its release. The frame is kept in whole points. The
// view owns its children and the toolbar controller; the delegate is held weakly. GUI thread only.
#pragma once

#include <array>
#include <memory>

#include "app/libs/ScreenManagerUI/Orivane/qx_first_mouse_view.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_marching_ants_view.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_toolbar_view_controller.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_window.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_knob_view.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_rules.h"

namespace app::screen_manager_ui {

class QXSelectionView;

class QXSelectionViewDelegate {
 public:
  virtual ~QXSelectionViewDelegate() = default;
  virtual void selectionViewWillChange(QXSelectionView&) {}
  virtual void selectionViewDidChange(QXSelectionView&) {}
};

class QXSelectionView final : public QXFirstMouseView, public QXSelectionKnobViewDelegate, public QXOrivaneWindowDelegate {
 public:
  explicit QXSelectionView(QWidget* parent = nullptr);
  ~QXSelectionView() override;

  CGRect selectionFrame() const { return selectionFrame_; }
  void setSelectionFrame(CGRect frame) { setSelectionFrame(frame, true); }
  // Rounds every component up; the title shows the dimensions when asked.
  void setSelectionFrame(CGRect frame, bool updateTitle);
  CGSize selectionMinSize() const { return rules_.minimumSize; }
  CGSize nativeSize() const { return rules_.nativeSize; }
  void setNativeSize(CGSize size) { rules_.nativeSize = size; }
  bool proportionalResize() const { return rules_.proportional; }
  void setProportionalResize(bool proportional) { rules_.proportional = proportional; }
  QXToolbarPosition toolbarPosition() const { return toolbarPosition_; }
  void setToolbarPosition(QXToolbarPosition position);

  void setToolbarAlpha(double alpha);
  void setMaskAlpha(double alpha);
  void setKnobsAlpha(double alpha);
  double maskOpacity() const { return maskOpacity_; }
  double toolbarAlpha() const { return toolbarAlpha_; }

  void startMarchingAntsAnimation();
  void stopMarchingAntsAnimation();

  QXSelectionViewDelegate* delegate() const { return delegate_; }
  void setDelegate(QXSelectionViewDelegate* delegate) { delegate_ = delegate; }

  QXOrivaneToolbarViewController& toolbarViewController() const { return *toolbarViewController_; }
  QXSelectionKnobView* knob(QXSelectionKnob which) const { return knobs_[std::size_t(which)]; }
  QXMarchingAntsView* marchingAnts(QXAntsDirection direction) const;
  QWidget* windowBarView() const { return windowBarView_; }
  QWidget* toolbarHostView() const { return toolbarHostView_; }
  // The dark band behind an inside toolbar, none while hidden.
  std::optional<CGRect> toolbarBand() const;

  // Lays out the mask, knobs, toolbar and ants now.
  void componentsLayout();

  void selectionKnobMouseDown(QXSelectionKnobView& knob, CGPoint location) override;
  void selectionKnobMouseDragged(QXSelectionKnobView& knob, CGPoint location) override;
  void selectionKnobMouseUp(QXSelectionKnobView& knob, CGPoint location) override;
  void orivaneWindowMouseDown(QXOrivaneWindow& window, CGPoint location) override;
  void orivaneWindowMouseDragged(QXOrivaneWindow& window, CGPoint location) override;
  void orivaneWindowMouseUp(QXOrivaneWindow& window, CGPoint location) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void recordMouseDown(CGPoint location);
  void repositionToolbar();
  void layoutToolbar();
  CGRect bounds() const;

  CGRect selectionFrame_;
  QXResizeRules rules_;
  QXToolbarPosition toolbarPosition_ = QXToolbarPosition::Above;
  bool willChangeSent_ = false;
  CGPoint mouseDownLocation_;
  CGRect mouseDownSelectionFrame_;
  double maskOpacity_ = kQXMaskOpacityFactor;
  double toolbarAlpha_ = 1;
  QXToolbarLayout toolbarLayout_;

  std::array<QXSelectionKnobView*, 8> knobs_{};
  std::array<QXMarchingAntsView*, 4> ants_{};  // top, bottom, left, right
  QXFirstMouseView* windowBarView_ = nullptr;
  QXFirstMouseView* toolbarHostView_ = nullptr;
  std::unique_ptr<QXOrivaneToolbarViewController> toolbarViewController_;
  QXSelectionViewDelegate* delegate_ = nullptr;
};

}  // namespace app::screen_manager_ui
