/*
 * Finds the selected screen and the display product's screen in the stored list, and tells on
 * which side of the others the product lies. The side is judged from horizontal ranges alone, so a
 * screen straight above or below counts as overlapping.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_screen_system.h"

#include <algorithm>
#include <utility>

namespace app::runtime_system {

namespace {

// The smallest and largest x of a frame, whichever way its width points.
std::pair<double, double> xRange(const CGRect& frame) {
  // A negative width swaps the ends: x 100 with width -30 gives 70 to 100.
  const double a = frame.origin.x;
  const double b = frame.origin.x + frame.size.width;
  return {std::min(a, b), std::max(a, b)};
}

}  // namespace

std::shared_ptr<TRRuntimeScreen> TRScreenSystem::selectedScreen() const {
  const std::int32_t index = selectedScreenIndex();
  const auto screens = allScreens();
  if (!screens || index < 0 || static_cast<std::size_t>(index) >= screens->count()) return nullptr;
  return screens->objectAtIndex(static_cast<std::size_t>(index));
}

std::shared_ptr<TRRuntimeScreen> TRScreenSystem::vexaScreen() const {
  const auto screens = allScreens();
  if (!screens) return nullptr;
  for (const auto& screen : screens->screens()) {
    if (screen && screen->vendor == kTRVexaScreenVendor) return screen;
  }
  return nullptr;
}

std::uint64_t TRScreenSystem::vexaScreenArrangement() const {
  const auto product = vexaScreen();
  if (!product) {
    log().write(framework::foundation::QXLogLevel::Info, "No Vexa Screen. Can't determine Arrangement");
    return TRVexaScreenArrangementNone;
  }
  const auto [minX, maxX] = xRange(product->frame);
  bool leftOfAll = true;
  bool rightOfAll = true;
  // The list is read a second time here, after the read inside vexaScreen().
  if (const auto screens = allScreens()) {
    for (const auto& other : screens->screens()) {
      if (!other || other->isVexaScreen()) continue;
      const auto [otherMinX, otherMaxX] = xRange(other->frame);
      // A product at 0 to 100 beside a screen at 100 to 300 stays leftOfAll, since 100 > 100 is
      // false, and loses rightOfAll, since 300 > 0.
      if (maxX > otherMinX) leftOfAll = false;
      if (otherMaxX > minX) rightOfAll = false;
    }
  }
  // Both flags are still true when no other screen was compared, so testing left first is what
  // makes a lone screen Left.
  if (leftOfAll) return TRVexaScreenArrangementLeft;
  if (rightOfAll) return TRVexaScreenArrangementRight;
  return TRVexaScreenArrangementOther;
}

}  // namespace app::runtime_system
