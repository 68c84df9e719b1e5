/*
 * Works out where a client's picture lies on a screen and maps points between the two. The frame
 * is kept in the screen's own coordinates with y growing upwards; the stream frame flips it within
 * that screen, and the event frame then shifts it into global coordinates with y growing
 * downwards. Factories choose a first frame, either filling the screen or at one point per client
 * unit, and safeScreenSelection derives a repaired one. Derived rectangles are computed on first
 * request and cached, so screen and frame must be changed through their setters, which drop the
 * caches that depend on them.
 */
#include "app/libs/ScreenManagerUI/qx_screen_selection.h"

#include <cmath>

#include <fmt/format.h>

#include "framework/Foundation/qx_geometry.h"
#include "app/libs/ScreenManagerUI/qx_screen_log.h"
#include "framework/Foundation/qx_assertion_text.h"

namespace app::screen_manager_ui {
namespace {

using framework::foundation::QXCeilPoint;
using framework::foundation::QXCentroidFromRect;
using framework::foundation::QXStringFromRect;
using framework::foundation::QXStringFromSize;

// The source path the assertion lines of this class name.
constexpr std::string_view kSourcePath = "libs/ScreenManagerUI/QXScreenSelection";

// The object layer's soft assertion: one Error line, and the caller goes on.
void assertionFailed(std::string_view condition, std::string_view method, int line, std::string_view message) {
  screenLog(QXLogLevel::Error, framework::foundation::QXAssertionText(condition, method, kSourcePath, line, message));
}

// A zero size doubles as "not computed yet", so a rectangle that really has no size is computed
// again on each request.
bool isEmptyCache(const CGRect& cache) { return cache.size == CGSize{}; }

CGSize screenSize(const QXScreenSelection::Screen& screen) { return QXScreenFrame(screen).size; }

double mainScreenHeight() {
  const auto main = platform::coregraphics::NSMainScreen();
  return main ? main->frame.height : 0.0;
}

QXScreenSelection::Ptr makeSelection(const QXScreenSelection::Screen& screen, CGSize clientSize, CGRect frame) {
  auto selection = std::make_shared<QXScreenSelection>();
  selection->setScreen(screen);
  selection->setClientSize(clientSize);
  selection->setFrame(frame);
  return selection;
}

// ceil(centre(rect) - size / 2)
CGPoint centredOrigin(CGPoint centre, CGSize size) {
  return QXCeilPoint({centre.x - size.width / 2, centre.y - size.height / 2});
}

}  // namespace

CGRect QXRectFromDisplayRect(const platform::coregraphics::Rect& rect) {
  return {{rect.x, rect.y}, {rect.width, rect.height}};
}

// No screen gives an all-zero rectangle, so the size calculations below need no separate case for
// it.
CGRect QXScreenFrame(const std::optional<NSScreen>& screen) {
  return screen ? QXRectFromDisplayRect(screen->frame) : CGRect{};
}

CGPoint QXFlipPointOnPrimaryScreen(CGPoint point) { return {point.x, mainScreenHeight() - point.y}; }

// Also subtracts the height, because the origin moves from the bottom edge to the top edge. With a
// main screen 900 high, y 100 and height 200 give 600; flipping again gives 100.
CGRect QXFlipRectOnPrimaryScreen(CGRect rect) {
  return {{rect.origin.x, mainScreenHeight() - rect.origin.y - rect.size.height}, rect.size};
}

QXScreenSelection::Ptr QXScreenSelection::defaultSelection() { return defaultSelectionForClientSize({1024, 768}); }

QXScreenSelection::Ptr QXScreenSelection::defaultSelectionForClientSize(CGSize clientSize) {
  return defaultSelectionForClientSize(clientSize, platform::coregraphics::NSMainScreen());
}

QXScreenSelection::Ptr QXScreenSelection::defaultSelectionForClientSize(CGSize clientSize, const Screen& screen) {
  // Callers have to expect null for a client size under 10 on either axis.
  if (clientSize.width < 10 || clientSize.height < 10) {
    screenLog(QXLogLevel::Error, "clientSize is invalid");
    return nullptr;
  }
  const CGSize s = screenSize(screen);
  const double cw = clientSize.width, ch = clientSize.height;
  // Full screen is chosen when the client does not fit, or when 1.75 times its area exceeds the
  // screen's. For 1024x768 that is 1376256: more than 1440x900 (1296000), so it fills that screen,
  // but less than 1920x1080 (2073600), where it is shown at 100 percent.
  if (cw > s.width || ch > s.height || cw * ch * 1.75 > s.width * s.height) {
    return fullscreenSelectionForClientSize(clientSize, screen);
  }
  return zoom100SelectionForClientSize(clientSize, screen);
}

QXScreenSelection::Ptr QXScreenSelection::fullscreenSelectionForClientSize(CGSize clientSize, const Screen& screen) {
  return makeSelection(screen, clientSize, fullscreenRectForClientSize(clientSize, screen));
}

// Covers the screen and lets the excess run over two opposite edges, instead of leaving bars. A
// 1024x768 client on 1440x900 is relatively taller, so it gets the full width and height 1440 /
// (4/3) = 1080, at origin (0, -90). Without a screen the aspect is 0/0, both comparisons are false
// and the result is all zero.
CGRect QXScreenSelection::fullscreenRectForClientSize(CGSize clientSize, const Screen& screen) {
  const CGSize s = screenSize(screen);
  const double clientAspect = clientSize.width / clientSize.height;
  const double screenAspect = s.width / s.height;
  const double w = std::round(s.width), h = std::round(s.height);
  CGSize size{w, h};
  if (clientAspect > screenAspect) size = {std::ceil(clientAspect * h), h};
  if (clientAspect < screenAspect) size = {w, std::ceil(w / clientAspect)};
  return {{std::round((s.width - size.width) / 2), std::round((s.height - size.height) / 2)}, size};
}

QXScreenSelection::Ptr QXScreenSelection::zoom100SelectionForClientSize(CGSize clientSize, const Screen& screen) {
  const CGSize s = screenSize(screen);
  // On a 1920x1080 screen a 1024x768 client lands at (448, 156). The origin turns negative when
  // the client is larger than the screen.
  return makeSelection(screen, clientSize, {centredOrigin({s.width / 2, s.height / 2}, clientSize), clientSize});
}

QXScreenSelection::Ptr QXScreenSelection::screenSelectionCenteredOnScreenSelection(const QXScreenSelection& selection,
                                                                                   CGSize clientSize) {
  const CGRect f = selection.frame();
  // The old scale (points per client unit) stays.
  const double w = std::round(f.size.width / selection.clientSize().width * clientSize.width);
  // Height follows the new client's proportions, not the old frame's. A frame 512 wide for a
  // 1024-wide client has scale 0.5, so a new 800x600 client gets 400x300 around the same centre.
  const double h = std::ceil(clientSize.height / clientSize.width * w);
  return makeSelection(selection.screen(), clientSize, {centredOrigin(QXCentroidFromRect(f), {w, h}), {w, h}});
}

void QXScreenSelection::setScreen(Screen screen) {
  // All three caches depend on the screen, including the bounds, which setFrame can leave alone.
  displayStreamFrameCache_ = displayEventFrameCache_ = displayEventBoundsCache_ = CGRect{};
  screen_ = std::move(screen);
  originalScreenFrame_ = QXScreenFrame(screen_);
}

void QXScreenSelection::setClientSize(CGSize clientSize) {
  // Written as a negation so that NaN is reported too. The value is stored even after a failed
  // check. No cache is dropped, since none of them uses the client size.
  if (!(clientSize.width > 0)) {
    assertionFailed("clientSize.width > 0", "-[QXScreenSelection setClientSize:]", __LINE__, "clientSize.width  == 0");
  }
  if (!(clientSize.height > 0)) {
    assertionFailed("clientSize.height > 0", "-[QXScreenSelection setClientSize:]", __LINE__, "clientSize.height == 0");
  }
  clientSize_ = clientSize;
}

void QXScreenSelection::setFrame(CGRect frame) {
  displayStreamFrameCache_ = displayEventFrameCache_ = CGRect{};
  frame_ = frame;
}

CGRect QXScreenSelection::displayStreamFrame() const {
  if (isEmptyCache(displayStreamFrameCache_)) displayStreamFrameCache_ = computeDisplayStreamFrame();
  return displayStreamFrameCache_;
}

CGRect QXScreenSelection::displayEventFrame() const {
  if (isEmptyCache(displayEventFrameCache_)) displayEventFrameCache_ = computeDisplayEventFrame();
  return displayEventFrameCache_;
}

CGRect QXScreenSelection::displayEventBounds() const {
  // Without a screen the cache stays empty and the caller gets a zero rectangle.
  if (isEmptyCache(displayEventBoundsCache_) && screen_) displayEventBoundsCache_ = QXRectFromDisplayRect(screen_->bounds);
  return displayEventBoundsCache_;
}

CGRect QXScreenSelection::computeDisplayStreamFrame() const {
  const double screenHeight = screenSize(screen_).height;
  // Distance from the screen's top edge to the frame's top edge: on a screen 1080 high, a frame at
  // y 280 with height 300 gives 500.
  return {{frame_.origin.x, screenHeight - (frame_.origin.y + frame_.size.height)}, frame_.size};
}

CGRect QXScreenSelection::computeDisplayEventFrame() const {
  CGRect frame = displayStreamFrame();
  // The screen's top left corner in global coordinates, measured from the top of the main screen.
  // A 1080-high screen at (1440, 0) beside a 900-high main one starts at y 900 - 0 - 1080 = -180,
  // so a stream y of 500 becomes 320.
  const CGPoint screenOrigin = QXFlipRectOnPrimaryScreen(QXScreenFrame(screen_)).origin;
  frame.origin.x += screenOrigin.x;
  frame.origin.y += screenOrigin.y;
  return frame;
}

CGPoint QXScreenSelection::displayEventPointFromNormalizedPoint(CGPoint normalized) const {
  constexpr std::string_view method = "-[QXScreenSelection displayEventPointFromNormalizedPoint:]";
  if (!(clientSize_.width > 0)) {
    assertionFailed("_clientSize.width > 0", method, __LINE__, "_clientSize.width == 0");
  }
  if (!(clientSize_.height > 0)) {
    assertionFailed("_clientSize.height > 0", method, __LINE__,
                                              "_clientSize.height == 0");
  }
  const CGRect e = displayEventFrame();
  const double cw = clientSize_.width, ch = clientSize_.height;
  // The tablet shows the event frame fitted into its display, with bars where proportions differ.
  CGPoint content = normalized;
  // The axis with bars is stretched around 0, the centre, until 1 means the frame's edge. For a
  // 1600x800 client and an 800x600 event frame the ratios are 2 and 1.33, so the bars are at the
  // sides: the picture is 1066.67 wide, the factor 1.5, and x 0.5 becomes 0.75. A point on a bar
  // comes out beyond 1 and is not clamped here.
  if (cw / e.size.width > ch / e.size.height) {
    content.x = normalized.x * (cw / (e.size.width * ch / e.size.height));
  } else {
    content.y = normalized.y * (ch / (e.size.height * cw / e.size.width));
  }
  return framework::foundation::QXPointFromNomalizedPoint(e, content);
}

CGPoint QXScreenSelection::localPointFromNormalizedPoint(CGPoint normalized) const {
  const CGPoint centre = QXCentroidFromRect(frame_);
  // 0 is the centre and -1 and 1 are the edges: for a frame at x 100 with width 200, 0.5 gives
  // 250. Unlike the event mapping, this makes no allowance for bars.
  return {centre.x + normalized.x * frame_.size.width / 2, centre.y + normalized.y * frame_.size.height / 2};
}

// Builds a repaired selection and leaves this one untouched. The checks read the original frame
// while the results collect in repaired, so their order decides which repair wins.
QXScreenSelection::Ptr QXScreenSelection::safeScreenSelection() const {
  auto safe = std::make_shared<QXScreenSelection>();
  safe->setClientSize(clientSize_);
  safe->setScreen(screen_);
  const CGPoint o = frame_.origin;
  const CGSize z = frame_.size, c = clientSize_, screen = screenSize(screen_);
  const CGPoint centre = QXCentroidFromRect(frame_);
  CGRect repaired = frame_;
  // A frame less than 4 points off the client size on both axes snaps to exactly 100 percent:
  // 1022x766 becomes 1024x768 about the same centre.
  if (std::abs(z.width - c.width) < 4 && std::abs(z.height - c.height) < 4) repaired = {centredOrigin(centre, c), c};
  // At least 16 points stay on the screen, per axis, judged on the frame as it came.
  if (o.x + z.width < 16) repaired.origin.x = 16 - z.width;
  // On a 1440-wide screen a frame at x 1500 moves back to 1424.
  if (o.x > screen.width - 16) repaired.origin.x = screen.width - 16;
  if (o.y + z.height < 16) repaired.origin.y = 16 - z.height;
  if (o.y > screen.height - 16) repaired.origin.y = screen.height - 16;
  // Widened about its old centre with proportions kept: 16x12 becomes 32x24.
  if (z.width < 32) {
    // A frame of no width has no proportions to keep; its height stays (never a division by 0).
    const CGSize size{32, z.width > 0 ? 32 * z.height / z.width : z.height};
    repaired = {centredOrigin(centre, size), size};
  }
  // Only the width is limited and the height follows it. On a 1440x900 screen, 4000x2000 shrinks
  // to 2880x1440 and is centred on the screen at (-720, -270), wherever it was before.
  if (z.width > 2 * screen.width) {
    const double width = 2 * screen.width;
    const CGSize size{width, width * z.height / z.width};
    repaired = {centredOrigin({screen.width / 2, screen.height / 2}, size), size};
  }
  safe->setFrame(repaired);
  return safe;
}

bool QXScreenSelection::isEqual(const QXScreenSelection& other) const {
  // Bounds are compared through the accessor, which fills the cache first; comparing the fields
  // would make a selection not yet asked for its bounds differ from an equal one.
  return screen_ == other.screen_ && displayEventBounds() == other.displayEventBounds() &&
         clientSize_ == other.clientSize_ && frame_ == other.frame_;
}

QXScreenSelection::Ptr QXScreenSelection::copy() const {
  // Goes through the setters, so the copy starts with empty caches and computes its own
  // rectangles.
  auto copied = std::make_shared<QXScreenSelection>();
  copied->setFrame(frame_);
  copied->setScreen(screen_);
  copied->setClientSize(clientSize_);
  return copied;
}

std::string QXScreenSelection::description() const {
  return fmt::format("<QXScreenSelection:{} screen:{} frame:{} clientSize:{}>", static_cast<const void*>(this),
                     QXStringFromRect(QXScreenFrame(screen_)), QXStringFromRect(frame_), QXStringFromSize(clientSize_));
}

}  // namespace app::screen_manager_ui
