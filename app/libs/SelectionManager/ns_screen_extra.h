// The screen vocabulary of the region code: identifiers and display ids, validity (an unplugged
// display's screen is not valid), the screen at a point, the product-display test, whether the
// machine's processor has reached its display limit, and whether an input event was posted by this
// process. Screens are read afresh from the process's display list on every call; safe from any
// thread except where a function says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Foundation/geometry.h"
#include "platform/coregraphics/event_poster.h"
#include "platform/coregraphics/ns_screen.h"
#include "platform/coregraphics/posted_event_ledger.h"

namespace app::selection_manager {

using framework::foundation::CGPoint;
using platform::coregraphics::NSScreen;

// The vendor number the product's virtual display reports.
inline constexpr std::uint32_t QXVexaDisplayVendorNumber = 0xEEEF;
// The XInput2 device through which every XTest client's events arrive.
inline constexpr std::string_view QXXTestPointerDeviceName = "Virtual core XTEST pointer";

std::uint32_t displayID(const NSScreen& screen);
std::int64_t screenNumber(const NSScreen& screen);
// The display number's decimal text; identifier and displayIDString are the same text.
std::string identifier(const NSScreen& screen);
std::string displayIDString(const NSScreen& screen);
// "<NSScreen: displayID frame>" for log lines; "(null)" for none.
std::string QXScreenDescription(const std::optional<NSScreen>& screen);

// The first screen whose frame (global bottom-left, edges included) holds the point; else the
// first screen after an Error line; none without screens.
std::optional<NSScreen> screenAtPoint(CGPoint point);
bool isValid(const std::optional<NSScreen>& screen);
std::optional<NSScreen> screenWithIdentifier(const std::optional<std::string>& identifier);
std::optional<NSScreen> screenWithDisplayID(std::uint32_t displayID);
bool isVexa(const NSScreen& screen);

// The limit by processor name, none for processors without one.
std::optional<int> QXDisplayLimitForProcessor(std::string_view cpuModelName);
bool QXScreenDisplayLimitReached(const std::optional<std::string>& cpuModelName,
                                 platform::coregraphics::DisplayList& displays);
// Over this machine's processor and the process's display list.
bool QXScreenDisplayLimitReached();

// An X input event as a window sees it: the XInput2 device it came through, its button numbered
// as the poster numbers them (0 left, 1 right, 2 centre), and its root point.
struct QXInputEventSource {
  std::string deviceName;
  platform::coregraphics::MouseButtonNumber button = 0;
  CGPoint rootPoint;
};

// The device name of this process's own virtual stylus, set when its device opens; none (the
// default) matches no device. Devices the X driver names "<name> <tool>" count as it.
void QXSetOwnStylusDeviceName(std::optional<std::string> name);
// Ours: from our stylus device, or from the XTEST device and in the ledger; anything else is a
// person's (other XTest clients included).
bool QXEventWasPostedByThisProcess(const QXInputEventSource& event,
                                   const platform::coregraphics::PostedEventLedger& ledger =
                                       platform::coregraphics::posted_event_ledger());

}  // namespace app::selection_manager
