// The mirrored region as a value: a screen, a rectangle on it (screen-local, bottom-left) and the
// tablet display's size, with the mapping of normalised tablet points (-1 ... 1, y up) to global
// top-left event points, and the flips between the bottom-left and top-left conventions about the
// main screen's height. Main thread only; nothing here locks. Selections are shared through
// std::shared_ptr (null where none can be made); copy() makes an independent one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/Foundation/geometry.h"
#include "platform/coregraphics/ns_screen.h"

namespace app::screen_manager_ui {

using framework::foundation::CGPoint;
using framework::foundation::CGRect;
using framework::foundation::CGSize;
using platform::coregraphics::NSScreen;

CGRect QXRectFromDisplayRect(const platform::coregraphics::Rect& rect);
// The screen's frame, the zero rect for none.
CGRect QXScreenFrame(const std::optional<NSScreen>& screen);

// (x, H - y) and (x, H - y - height, width, height), H the main screen's height (0 without screens).
CGPoint QXFlipPointOnPrimaryScreen(CGPoint point);
CGRect QXFlipRectOnPrimaryScreen(CGRect rect);

class QXScreenSelection {
 public:
  using Screen = std::optional<NSScreen>;
  using Ptr = std::shared_ptr<QXScreenSelection>;

  static Ptr defaultSelection();
  static Ptr defaultSelectionForClientSize(CGSize clientSize);
  // Null (after an Error line) when a client side is below 10.
  static Ptr defaultSelectionForClientSize(CGSize clientSize, const Screen& screen);
  static Ptr fullscreenSelectionForClientSize(CGSize clientSize, const Screen& screen);
  static CGRect fullscreenRectForClientSize(CGSize clientSize, const Screen& screen);
  static Ptr zoom100SelectionForClientSize(CGSize clientSize, const Screen& screen);
  static Ptr screenSelectionCenteredOnScreenSelection(const QXScreenSelection& selection, CGSize clientSize);

  const Screen& screen() const { return screen_; }
  void setScreen(Screen screen);
  CGSize clientSize() const { return clientSize_; }
  // A side not above 0 is logged as an assertion failure and stored anyway.
  void setClientSize(CGSize clientSize);
  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame);
  CGRect originalScreenFrame() const { return originalScreenFrame_; }

  CGRect displayStreamFrame() const;
  CGRect displayEventFrame() const;
  CGRect displayEventBounds() const;

  CGPoint displayEventPointFromNormalizedPoint(CGPoint normalized) const;
  CGPoint localPointFromNormalizedPoint(CGPoint normalized) const;

  // A repaired copy; the receiver is not changed.
  Ptr safeScreenSelection() const;
  bool isEqual(const QXScreenSelection& other) const;
  friend bool operator==(const QXScreenSelection& a, const QXScreenSelection& b) { return a.isEqual(b); }
  Ptr copy() const;
  std::string description() const;

 private:
  CGRect computeDisplayStreamFrame() const;
  CGRect computeDisplayEventFrame() const;

  // A cache is empty while its size is zero.
  mutable CGRect displayStreamFrameCache_;
  mutable CGRect displayEventFrameCache_;
  mutable CGRect displayEventBoundsCache_;
  Screen screen_;
  CGSize clientSize_;
  CGRect frame_;
  CGRect originalScreenFrame_;
};

}  // namespace app::screen_manager_ui
