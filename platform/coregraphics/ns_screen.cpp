/*
 * Builds screen values from a display list and turns top-left coordinates into bottom-left ones.
 * The process-wide readers take the installed list or the system's from screen_display_list and
 * hand it to screens_of. Frames and pointer positions share one flip height, which keeps them in
 * the same space.
 */
#include "platform/coregraphics/ns_screen.h"

#include <algorithm>
#include <mutex>

namespace platform::coregraphics {
namespace {

std::mutex list_lock;
std::shared_ptr<DisplayList> installed_list;

}  // namespace

double bottom_left_flip_height(DisplayList& list) {
  const DisplayId main = list.main_display_id();
  std::optional<DisplayId> first;
  for (const Screen& entry : list.screens()) {
    if (!entry.id) continue;
    if (*entry.id == main) return list.bounds(main).height;
    if (!first) first = entry.id;
  }
  return first ? list.bounds(*first).height : 0.0;
}

PointerLocation pointer_location_from_root(DisplayList& list, double root_x, double root_y) {
  return {root_x, bottom_left_flip_height(list) - root_y};
}

std::vector<NSScreen> screens_of(DisplayList& list) {
  std::vector<NSScreen> screens;
  for (const Screen& entry : list.screens()) {
    if (!entry.id) continue;
    const DisplayId id = *entry.id;
    NSScreen screen;
    screen.displayID = id;
    screen.bounds = list.bounds(id);
    const auto wide = static_cast<double>(list.pixels_wide(id));
    const auto high = static_cast<double>(list.pixels_high(id));
    // One non-zero dimension is enough to keep the pair; only 0 by 0 leaves deviceSize empty.
    if (wide > 0 || high > 0) screen.deviceSize = std::pair{wide, high};
    screen.sizeMillimetres = list.screen_size_mm(id);
    screen.vendorNumber = list.vendor_number(id);
    screen.localizedName = entry.localized_name;
    screens.push_back(std::move(screen));
  }
  const DisplayId main = list.main_display_id();
  const auto main_it = std::ranges::find(screens, main, &NSScreen::displayID);
  // Brings the main screen to the front and keeps the order of the rest: A, B, main, C becomes
  // main, A, B, C.
  if (main_it != screens.end()) std::rotate(screens.begin(), main_it, main_it + 1);
  const double height = bottom_left_flip_height(list);
  for (NSScreen& screen : screens) {
    const Rect& b = screen.bounds;
    // The frame's y is the bottom edge: with a flip height of 1080, bounds at y 200 and 600 high
    // give 1080 - 200 - 600 = 280.
    screen.frame = {b.x, height - b.y - b.height, b.width, b.height};
  }
  return screens;
}

void install_screen_display_list(std::shared_ptr<DisplayList> list) {
  const std::lock_guard lock(list_lock);
  installed_list = std::move(list);
}

std::shared_ptr<DisplayList> screen_display_list() {
  {
    const std::lock_guard lock(list_lock);
    if (installed_list) return installed_list;
  }
  return system_display_list();
}

// The temporary shared_ptr keeps the list alive until screens_of returns, even if another thread
// installs a different one meanwhile.
std::vector<NSScreen> NSScreens() { return screens_of(*screen_display_list()); }

std::optional<NSScreen> NSMainScreen() {
  auto screens = NSScreens();
  if (screens.empty()) return std::nullopt;
  return std::move(screens.front());
}

}  // namespace platform::coregraphics
