/*
 * Computes the frames of the overlay's parts from the selection rectangle and the view's bounds,
 * keeping no state between calls. A knob's drag is resolved through a small table of signs, so one
 * formula serves the eight knobs. Results can be fractional or, for the mask, negative in size,
 * which the caller has to handle. The toolbar takes two steps: its position is chosen first, then
 * turned into rectangles.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_selection_rules.h"

#include <algorithm>
#include <cmath>

namespace app::screen_manager_ui {
namespace {

// hx and hy are the signs with which a pointer move grows width and height, 0 where the knob
// leaves that side alone. ox and oy say how much of the growth shifts the origin, so the opposite
// edge stays put: TopLeft dragged 10 left widens by 10 and moves the origin 10 left.
struct KnobFactors {
  double hx, hy, ox, oy;
};

KnobFactors factorsOf(QXSelectionKnob knob) {
  switch (knob) {
    case QXSelectionKnob::TopLeft: return {-1, 1, -1, 0};
    case QXSelectionKnob::TopRight: return {1, 1, 0, 0};
    case QXSelectionKnob::BottomLeft: return {-1, -1, -1, -1};
    case QXSelectionKnob::BottomRight: return {1, -1, 0, -1};
    case QXSelectionKnob::Top: return {0, 1, 0, 0};
    case QXSelectionKnob::Bottom: return {0, -1, 0, -1};
    case QXSelectionKnob::Left: return {-1, 0, -1, 0};
    case QXSelectionKnob::Right: return {1, 0, 0, 0};
  }
  return {0, 0, 0, 0};
}

CGPoint anchorOf(QXSelectionKnob knob, CGRect s) {
  const double minX = s.origin.x - 1;
  const double maxX = s.origin.x + s.size.width + 1;
  const double minY = s.origin.y - 1;
  const double maxY = s.origin.y + s.size.height + 1;
  const double midX = s.origin.x + s.size.width / 2;
  const double midY = s.origin.y + s.size.height / 2;
  switch (knob) {
    case QXSelectionKnob::TopLeft: return {minX, maxY};
    case QXSelectionKnob::TopRight: return {maxX, maxY};
    case QXSelectionKnob::BottomLeft: return {minX, minY};
    case QXSelectionKnob::BottomRight: return {maxX, minY};
    case QXSelectionKnob::Top: return {midX, maxY};
    case QXSelectionKnob::Bottom: return {midX, minY};
    case QXSelectionKnob::Left: return {minX, midY};
    case QXSelectionKnob::Right: return {maxX, midY};
  }
  return {midX, midY};
}

double maxY(CGRect r) { return r.origin.y + r.size.height; }
double maxX(CGRect r) { return r.origin.x + r.size.width; }

}  // namespace

CGRect QXResizedFrame(QXSelectionKnob knob, CGRect f, CGPoint offset, const QXResizeRules& rules) {
  const KnobFactors k = factorsOf(knob);
  // The minimum is applied before the origin is worked out from the size. A 400 wide frame whose
  // Left knob goes 1000 right becomes 64 wide with its origin 336 further right, so the right edge
  // does not move.
  double width = std::max(rules.minimumSize.width, f.size.width + std::ceil(k.hx * offset.x));
  double height = std::max(rules.minimumSize.height, f.size.height + std::ceil(k.hy * offset.y));
  if (rules.proportional && rules.nativeSize.width > 0 && rules.nativeSize.height > 0) {
    // Top and Bottom have hx 0, so height leads there; elsewhere width leads and replaces the
    // dragged height. A Right drag of 40.2 on 400 x 300 at 1024 x 768 gives 441 x 330.75.
    if (knob == QXSelectionKnob::Top || knob == QXSelectionKnob::Bottom) {
      width = std::ceil(height * rules.nativeSize.width / rules.nativeSize.height);
    } else {
      height = width * rules.nativeSize.height / rules.nativeSize.width;
    }
  }
  // The growth is rounded up as the view later rounds the size: 30.75 more height lowers a bottom
  // knob's origin by 31 while the height becomes 331, so the top edge holds.
  const CGPoint origin{f.origin.x + k.ox * std::ceil(width - f.size.width),
                       f.origin.y + k.oy * std::ceil(height - f.size.height)};
  return {origin, {width, height}};
}

CGRect QXMovedFrame(CGRect recorded, CGPoint offset) {
  return {{recorded.origin.x + offset.x, recorded.origin.y + offset.y}, recorded.size};
}

QXMaskRects QXMaskRectsFor(CGRect b, CGRect s) {
  return {.top = {{0, maxY(s)}, {b.size.width, b.size.height - maxY(s)}},
          .bottom = {{0, 0}, {b.size.width, s.origin.y}},
          .left = {{0, 0}, {s.origin.x, b.size.height}},
          .right = {{maxX(s), 0}, {b.size.width - maxX(s), b.size.height}}};
}

double QXMaskOpacity(double alpha) { return alpha * kQXMaskOpacityFactor; }

CGRect QXKnobFrame(QXSelectionKnob knob, CGRect selection) {
  const CGPoint anchor = anchorOf(knob, selection);
  return {{std::ceil(anchor.x - kQXKnobSide / 2), std::ceil(anchor.y - kQXKnobSide / 2)}, {kQXKnobSide, kQXKnobSide}};
}

// The line sits 10 points inside the view, so these offsets put it just outside the region: for
// Top from maxY to maxY + 1, for Bottom over the one point below the origin.
CGRect QXAntsViewFrame(QXAntsDirection direction, CGRect s, CGRect current) {
  const double m = kQXAntsLineMargin;
  const double w = kQXAntsLineWidth;
  switch (direction) {
    case QXAntsDirection::Top: return {{s.origin.x, maxY(s) - m}, {s.size.width, current.size.height}};
    case QXAntsDirection::Bottom: return {{s.origin.x, s.origin.y - m - w}, {s.size.width, current.size.height}};
    case QXAntsDirection::Left: return {{s.origin.x - m - w, s.origin.y}, {current.size.width, s.size.height}};
    case QXAntsDirection::Right: return {{maxX(s) - m, s.origin.y}, {current.size.width, s.size.height}};
  }
  return current;
}

CGRect QXAntsLineRect(QXAntsDirection direction, CGSize bounds) {
  if (QXAntsHorizontal(direction)) return {{0, kQXAntsLineMargin}, {bounds.width, kQXAntsLineWidth}};
  return {{kQXAntsLineMargin, 0}, {kQXAntsLineWidth, bounds.height}};
}

CGRect QXAntsLayerFrame(QXAntsDirection direction, CGSize superview) {
  const double margin = kQXAntsHiddenMargin;
  if (QXAntsHorizontal(direction)) return {{-margin, 0}, {superview.width + 2 * margin, 2}};
  return {{0, -margin}, {2, superview.height + 2 * margin}};
}

CGPoint QXAntsLayerOffset(QXAntsDirection direction, long counter) {
  // Adding 8 before the second remainder keeps k within 0 to 7 for a negative counter: -1 gives 7.
  // The offset thus stays between -39 and -25, and the layer, 64 longer than its superview, still
  // covers both ends.
  const double k = double(((counter % 8) + 8) % 8);
  const double margin = kQXAntsHiddenMargin;
  switch (direction) {
    case QXAntsDirection::Top: return {k - margin, 0};
    case QXAntsDirection::Right: return {0, -margin - k};
    case QXAntsDirection::Bottom: return {-margin - k, 0};
    case QXAntsDirection::Left: return {0, k - margin};
  }
  return {0, 0};
}

QXToolbarPosition QXToolbarPositionFor(CGRect bounds, CGRect s) {
  const double top = maxY(s);
  if (top > maxY(bounds)) return QXToolbarPosition::Inside;
  // In 1080 points of height, a top edge at 1000 leaves 80 and the bar goes above. At 1050 only 30
  // remain: a 600 x 400 selection takes it inside, a 300 x 400 one below.
  if (bounds.size.height - top >= 52) return QXToolbarPosition::Above;
  if (s.size.height > 52 && s.size.width > 348) return QXToolbarPosition::Inside;
  return QXToolbarPosition::Below;
}

double QXToolbarWidth(CGRect selection) { return std::min(700.0, std::max(400.0, selection.size.width + 24)); }

QXToolbarLayout QXLayoutToolbar(CGRect b, CGRect s, QXToolbarPosition position, double h) {
  QXToolbarLayout layout;
  double width = QXToolbarWidth(s);
  double y = maxY(s);
  switch (position) {
    case QXToolbarPosition::Inside:
      // A 500 wide selection gives a 524 wide bar, cut to 476 inside; a bar at the 700 cap is not
      // cut.
      if (width < 700) width -= 48;
      y = maxY(s) - h;
      layout.bandShown = true;
      break;
    case QXToolbarPosition::Below: y = s.origin.y - h; break;
    case QXToolbarPosition::Above: break;
  }
  double x = std::ceil(s.origin.x + s.size.width / 2 - width / 2);
  y = std::ceil(y);
  // The upper limit is held at 0 or more because std::clamp needs low <= high; a bar larger than
  // the bounds then starts at 0.
  y = std::clamp(y, 0.0, std::max(0.0, b.size.height - h));
  x = std::clamp(x, 0.0, std::max(0.0, b.size.width - width));
  layout.bar = {{x, y}, {width, h}};
  layout.host = {{12, 12}, {width - 24, 38}};
  const double bandY = std::clamp(maxY(s) - kQXToolbarBandHeight, 0.0, std::max(0.0, b.size.height - kQXToolbarBandHeight));
  layout.band = {{s.origin.x, bandY}, {s.size.width, kQXToolbarBandHeight}};
  return layout;
}

QXToolbarVisibility QXToolbarVisibilityForWidth(double width) {
  const bool size = width >= 520;
  return {.sizeButton = size, .dimensionTitleConstraint = size, .title = width >= 415, .accessoryButton = width >= 450};
}

}  // namespace app::screen_manager_ui
