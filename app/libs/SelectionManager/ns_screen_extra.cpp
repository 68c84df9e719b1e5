/*
 * Answers questions about screens by walking a new NSScreens() snapshot in each lookup, so a
 * screen value kept by a caller is tested against what is connected now. Lookup by identifier goes
 * through isValid, which walks the list again and logs; lookup by display id checks the device
 * size alone. The display-limit test sets a small processor table against a count of displays that
 * leaves out the Vexa vendor. The stylus name is process-wide state under a mutex, and the event
 * test consults it before the ledger.
 */
#include "app/libs/SelectionManager/ns_screen_extra.h"

#include <mutex>

#include <fmt/format.h>

#include "framework/Foundation/qx_geometry.h"
#include "app/libs/ScreenManagerUI/qx_screen_log.h"
#include "framework/Foundation/qx_mac_model.h"

namespace app::selection_manager {
namespace {

using app::screen_manager_ui::QXLogLevel;
using app::screen_manager_ui::screenLog;


// The online display list's own bound.
constexpr std::size_t kMaxOnlineDisplays = 32;

// One non-zero side is enough: (0, 1080) passes, while (0, 0) and a missing size fail.
bool hasDeviceSize(const NSScreen& screen) {
  return screen.deviceSize && (screen.deviceSize->first != 0 || screen.deviceSize->second != 0);
}

// Guards own_stylus_name, which is written by the setter and read by the event test.
std::mutex stylus_lock;
std::optional<std::string> own_stylus_name;

}  // namespace

std::uint32_t displayID(const NSScreen& screen) { return screen.displayID; }
std::int64_t screenNumber(const NSScreen& screen) { return screen.displayID; }
std::string identifier(const NSScreen& screen) { return std::to_string(screen.displayID); }
std::string displayIDString(const NSScreen& screen) { return identifier(screen); }

std::string QXScreenDescription(const std::optional<NSScreen>& screen) {
  if (!screen) return "(null)";
  const auto& f = screen->frame;
  return fmt::format("<NSScreen: {} {}>", screen->displayID,
                     framework::foundation::QXStringFromRect({{f.x, f.y}, {f.width, f.height}}));
}

std::optional<NSScreen> screenAtPoint(CGPoint point) {
  const auto screens = platform::coregraphics::NSScreens();
  for (const NSScreen& screen : screens) {
    const auto& f = screen.frame;
    // With both edges included, neighbours share a border and the earlier one in the list wins:
    // for frames spanning x 0 to 1440 and 1440 to 2720, x = 1440 gives the first.
    if (point.x >= f.x && point.x <= f.x + f.width && point.y >= f.y && point.y <= f.y + f.height) return screen;
  }
  // Must come before the fallback, because front() on an empty list is undefined.
  if (screens.empty()) return std::nullopt;
  screenLog(QXLogLevel::Error, fmt::format("Cannot find screen at point: {} - default to main",
             framework::foundation::QXStringFromPoint(point)));
  return screens.front();
}

bool isValid(const std::optional<NSScreen>& screen) {
  // Display id 0 names no display: such a screen has no device description.
  if (!screen || screen->displayID == 0) return false;
  static sorvik_utils::log::RateLimit lookingLimit, candidateLimit;
  screenLog(lookingLimit, QXLogLevel::Info, [&] { return fmt::format("Looking for : {}", screenNumber(*screen)); });
  for (const NSScreen& candidate : platform::coregraphics::NSScreens()) {
    screenLog(candidateLimit, QXLogLevel::Info,
              [&] { return fmt::format("[aScreen screenNumber] : {}", screenNumber(candidate)); });
    // The list only proves that the id is still connected; the size is then judged on the caller's
    // copy, not on the candidate. An id that matches no candidate falls through to false.
    if (screenNumber(candidate) != screenNumber(*screen)) continue;
    if (!screen->deviceSize) {
      screenLog(QXLogLevel::Error, fmt::format("failed to get NSDeviceSize from {}", QXScreenDescription(screen)));
      return false;
    }
    return hasDeviceSize(*screen);
  }
  return false;
}

std::optional<NSScreen> screenWithIdentifier(const std::optional<std::string>& wanted) {
  if (!wanted) return std::nullopt;
  for (const NSScreen& screen : platform::coregraphics::NSScreens()) {
    // The text is compared first, so isValid's own walk and log lines happen only for a match. The
    // match is exact: "07" does not find display 7.
    if (identifier(screen) == *wanted && isValid(screen)) return screen;
  }
  return std::nullopt;
}

std::optional<NSScreen> screenWithDisplayID(std::uint32_t wanted) {
  for (const NSScreen& screen : platform::coregraphics::NSScreens()) {
    if (screen.displayID == wanted && hasDeviceSize(screen)) return screen;
  }
  return std::nullopt;
}

bool isVexa(const NSScreen& screen) { return screen.vendorNumber == QXVexaDisplayVendorNumber; }

std::optional<int> QXDisplayLimitForProcessor(std::string_view cpuModelName) {
  if (cpuModelName == "Apple M1") return 2;
  if (cpuModelName == "Apple M1 Pro") return 3;
  if (cpuModelName == "Apple M1 Max") return 4;
  return std::nullopt;
}

bool QXScreenDisplayLimitReached(const std::optional<std::string>& cpuModelName,
                                 platform::coregraphics::DisplayList& displays) {
  // An unknown processor has no limit and returns before the display list is touched.
  const auto limit = cpuModelName ? QXDisplayLimitForProcessor(*cpuModelName) : std::nullopt;
  if (!limit) return false;
  // Without a connection there is no count to judge, so the answer is "not reached" after an Error
  // line.
  if (const auto error = displays.connection_error()) {
    screenLog(QXLogLevel::Error, fmt::format("CGGetOnlineDisplayList err: {}", *error));
    return false;
  }
  int count = 0;
  std::size_t listed = 0;
  for (const auto& display : displays.screens()) {
    if (!display.id || listed++ == kMaxOnlineDisplays) continue;
    if (displays.vendor_number(*display.id) == QXVexaDisplayVendorNumber) {
      screenLog(QXLogLevel::Info, "Adjusting display count to exclude Vexa...");
      continue;
    }
    ++count;
  }
  // Equality already counts as reached. With a limit of 2, two ordinary displays give true, while
  // one ordinary display plus a Vexa one counts as 1 and gives false.
  if (count < *limit) return false;
  screenLog(QXLogLevel::Warn, fmt::format("Machine with {} CPU has likely hit it's display limit! {} displays out of {}",
        *cpuModelName, count, *limit));
  return true;
}

bool QXScreenDisplayLimitReached() {
  return QXScreenDisplayLimitReached(framework::foundation::QXMacModel::cpuModelName(),
                                     *platform::coregraphics::screen_display_list());
}

void QXSetOwnStylusDeviceName(std::optional<std::string> name) {
  const std::lock_guard lock(stylus_lock);
  own_stylus_name = std::move(name);
}

bool QXEventWasPostedByThisProcess(const QXInputEventSource& event,
                                   const platform::coregraphics::PostedEventLedger& ledger) {
  {
    // The inner block releases the lock before the ledger is asked. The added space keeps the
    // prefix test to whole names: a stylus called "Pen" matches "Pen Eraser (0)" but not "Pencil".
    const std::lock_guard lock(stylus_lock);
    // The X input driver may name a tool's device after the stylus ("<name> Pen (0)").
    if (own_stylus_name && (event.deviceName == *own_stylus_name ||
                            event.deviceName.starts_with(*own_stylus_name + " ")))
      return true;
  }
  if (event.deviceName != QXXTestPointerDeviceName) return false;
  return ledger.contains(event.button, event.rootPoint.x, event.rootPoint.y);
}

}  // namespace app::selection_manager
