#include "platform/coregraphics/ns_screen.h"

#include <algorithm>
#include <mutex>

namespace platform::coregraphics {
namespace {

std::mutex list_lock;
std::shared_ptr<DisplayList> installed_list;

}  // namespace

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
    if (wide > 0 || high > 0) screen.deviceSize = std::pair{wide, high};
    screen.sizeMillimetres = list.screen_size_mm(id);
    screen.vendorNumber = list.vendor_number(id);
    screen.localizedName = entry.localized_name;
    screens.push_back(std::move(screen));
  }
  const DisplayId main = list.main_display_id();
  const auto main_it = std::ranges::find(screens, main, &NSScreen::displayID);
  if (main_it != screens.end()) std::rotate(screens.begin(), main_it, main_it + 1);
  // The global bottom-left space turns about the main display's height, as event points do.
  const double height = screens.empty() ? 0.0 : screens.front().bounds.height;
  for (NSScreen& screen : screens) {
    const Rect& b = screen.bounds;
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

std::vector<NSScreen> NSScreens() { return screens_of(*screen_display_list()); }

std::optional<NSScreen> NSMainScreen() {
  auto screens = NSScreens();
  if (screens.empty()) return std::nullopt;
  return std::move(screens.front());
}

}  // namespace platform::coregraphics
