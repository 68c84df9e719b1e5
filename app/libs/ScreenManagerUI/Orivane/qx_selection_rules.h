// The selection frame's geometry as plain rules: resizing by a knob (with or without the tablet's
// proportions), moving, the dimmed mask around the region, the knobs' and ants lines' frames, the
// toolbar's width, place and band, which toolbar controls fit a width, and the marching ants'
// step. All rectangles are screen-local bottom-left, as the overlay's views use them. Pure
// functions; any thread.
#pragma once

#include <array>

#include "framework/Foundation/geometry.h"

namespace app::screen_manager_ui {

using framework::foundation::CGPoint;
using framework::foundation::CGRect;
using framework::foundation::CGSize;

enum class QXSelectionKnob { TopLeft, TopRight, BottomLeft, BottomRight, Top, Bottom, Left, Right };
inline constexpr std::array<QXSelectionKnob, 8> kQXSelectionKnobs{
    QXSelectionKnob::TopLeft, QXSelectionKnob::TopRight, QXSelectionKnob::BottomLeft, QXSelectionKnob::BottomRight,
    QXSelectionKnob::Top,     QXSelectionKnob::Bottom,   QXSelectionKnob::Left,       QXSelectionKnob::Right};

inline constexpr CGSize kQXSelectionMinSize{64, 48};
inline constexpr CGSize kQXDefaultNativeSize{1024, 768};
inline constexpr double kQXKnobSide = 24;
inline constexpr double kQXToolbarBarHeight = 62;
inline constexpr double kQXToolbarBandHeight = 64;
inline constexpr double kQXMaskOpacityFactor = 0.7;

struct QXResizeRules {
  CGSize minimumSize = kQXSelectionMinSize;
  CGSize nativeSize = kQXDefaultNativeSize;
  bool proportional = true;
};

// The frame the knob's drag makes of the frame recorded at mouse down, before the view rounds it
// up; `offset` is the pointer's move since mouse down.
CGRect QXResizedFrame(QXSelectionKnob knob, CGRect recorded, CGPoint offset, const QXResizeRules& rules);
CGRect QXMovedFrame(CGRect recorded, CGPoint offset);

struct QXMaskRects {
  CGRect top, bottom, left, right;
};
QXMaskRects QXMaskRectsFor(CGRect bounds, CGRect selection);
double QXMaskOpacity(double alpha);

// A knob's 24-point frame, centred one point outside its anchor, origin rounded up.
CGRect QXKnobFrame(QXSelectionKnob knob, CGRect selection);

enum class QXAntsDirection { Top = 2, Right = 4, Bottom = 8, Left = 16 };
inline constexpr double kQXAntsLineWidth = 1;
inline constexpr double kQXAntsLineMargin = 10;
inline constexpr double kQXAntsHiddenMargin = 32;
inline constexpr double kQXAntsThickness = 21;
constexpr bool QXAntsHorizontal(QXAntsDirection direction) {
  return direction == QXAntsDirection::Top || direction == QXAntsDirection::Bottom;
}
// The ants view's frame along its side of the region; across the side it keeps `current`'s size.
CGRect QXAntsViewFrame(QXAntsDirection direction, CGRect selection, CGRect current);
// The drawn line inside an ants view of the given bounds.
CGRect QXAntsLineRect(QXAntsDirection direction, CGSize bounds);
// The pattern layer's frame inside the line, covering the superview with the hidden margins.
CGRect QXAntsLayerFrame(QXAntsDirection direction, CGSize superview);
// Where the pattern layer sits after `counter` ticks (an 8-point cycle, clockwise round the region).
CGPoint QXAntsLayerOffset(QXAntsDirection direction, long counter);

enum class QXToolbarPosition { Above = 0, Below = 2, Inside = 3 };
QXToolbarPosition QXToolbarPositionFor(CGRect bounds, CGRect selection);
double QXToolbarWidth(CGRect selection);

struct QXToolbarLayout {
  CGRect bar;   // the bar view in the selection view
  CGRect host;  // the white host inside the bar
  CGRect band;  // the dark band behind an inside bar
  bool bandShown = false;
};
QXToolbarLayout QXLayoutToolbar(CGRect bounds, CGRect selection, QXToolbarPosition position,
                                double barHeight = kQXToolbarBarHeight);

// Which toolbar controls fit a toolbar view of width `width`.
struct QXToolbarVisibility {
  bool sizeButton = true;
  bool dimensionTitleConstraint = true;  // active exactly while the size button shows
  bool title = true;
  bool accessoryButton = true;
  friend bool operator==(const QXToolbarVisibility&, const QXToolbarVisibility&) = default;
};
QXToolbarVisibility QXToolbarVisibilityForWidth(double width);

}  // namespace app::screen_manager_ui
