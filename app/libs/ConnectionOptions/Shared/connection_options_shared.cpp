/*
 * Turns raw state values into the enumerations that the control and its popover show, turns the
 * user's choices back into preference values, and supplies the colours for both. Reading and
 * writing the wireless preference consult the same process-wide peer-to-peer flag. The predefined
 * styles nest by value: a control style holds a popover style, which holds a button style, so an
 * edit to an inner one also changes the outer ones built from it.
 */
#include "app/libs/ConnectionOptions/Shared/connection_options_shared.h"

#include <atomic>
#include <string>

namespace app::connection_options {

using framework::foundation::QXLogLevel;

namespace ConnectionOptions {

// One enumerator breaks out to the final return, so even a value outside the enumeration gets a
// name. Without a default label the compiler can warn when a new enumerator is not handled; the
// other switches over enumerations here do the same.
std::string_view caseName(Interface value) {
  switch (value) {
    case Interface::usb: return "usb";
    case Interface::thunderbolt: return "thunderbolt";
    case Interface::ethernet: return "ethernet";
    case Interface::wifi: return "wifi";
    case Interface::p2p: return "p2p";
    case Interface::unknown: return "unknown";
    case Interface::disconnected: break;
  }
  return "disconnected";
}

std::string_view caseName(Quality value) {
  switch (value) {
    case Quality::low: return "low";
    case Quality::med: return "med";
    case Quality::high: return "high";
    case Quality::none: break;
  }
  return "none";
}

std::string_view caseName(DisplayMode value) { return value == DisplayMode::canonical ? "canonical" : "detailed"; }

std::string_view caseName(Environment value) { return value == Environment::home ? "home" : "publicSpace"; }

std::string_view caseName(PreferredWireless value) {
  switch (value) {
    case PreferredWireless::p2p: return "p2p";
    case PreferredWireless::wifi: return "wifi";
    case PreferredWireless::p2pUnsupported: break;
  }
  return "p2pUnsupported";
}

Interface interfaceForDataLinkType(std::uint64_t dataLinkType) {
  // Indexed by the framework's DataLinkType: None, Unknown, WiFi, Ethernet, USB, Thunderbolt,
  // P2PWiFi, P2PUSB. Unknown is shown as Wi-Fi, the usual case of an unnamed link.
  static constexpr Interface kTable[] = {Interface::disconnected, Interface::wifi, Interface::wifi,
                                         Interface::ethernet,     Interface::usb,  Interface::thunderbolt,
                                         Interface::p2p,          Interface::usb};
  // The value is raw, so the bound is checked before the index: 7 reads the last entry, usb, while
  // 8 gives unknown. Position alone makes the mapping, so entries must not be reordered.
  return dataLinkType < std::size(kTable) ? kTable[dataLinkType] : Interface::unknown;
}

Quality qualityForSignalStrength(std::uint64_t signalStrength, const framework::foundation::QXLogWriter& log) {
  switch (signalStrength) {
    case 0: return Quality::none;
    case 1: return Quality::low;
    case 2: return Quality::med;
    case 3: return Quality::high;
    default: break;
  }
  // A signal of 0 and an unexpected one such as 4 both end as none; this line is the only thing
  // that tells them apart.
  log.write(QXLogLevel::Error, "Unexpected TRConnectivitySignalStrengthType when attempting to resolve quality: " +
                                   std::to_string(signalStrength));
  return Quality::none;
}

namespace {
// Atomic, so a switch in one thread can be read in another. It is shared by the whole process, so
// a test that turns it off must turn it on again.
std::atomic<bool> p2pAvailable{true};
}  // namespace

bool p2pAvailableOnOS() { return p2pAvailable.load(); }
void setP2PAvailableOnOSForTesting(bool available) { p2pAvailable.store(available); }

PreferredWireless preferredWirelessForPriority(bool directLinkWifiPriorityEnabled,
                                               const framework::foundation::QXLogWriter& log) {
  // With the preference off, availability is not asked and nothing is logged, even where the
  // peer-to-peer link is unavailable.
  if (!directLinkWifiPriorityEnabled) return PreferredWireless::wifi;
  if (p2pAvailableOnOS()) return PreferredWireless::p2p;
  log.write(QXLogLevel::Info, std::string(kP2PUnsupportedLine));
  return PreferredWireless::p2pUnsupported;
}

Environment environmentForOfficeMode(bool officeMode) {
  return officeMode ? Environment::publicSpace : Environment::home;
}

// Not a full inverse of preferredWirelessForPriority: with the link unavailable, a stored true
// reads as p2pUnsupported, but writing that choice back stores false, which then reads as wifi.
bool directLinkWifiPriorityForChoice(PreferredWireless choice) {
  return choice == PreferredWireless::p2p && p2pAvailableOnOS();
}

bool officeModeForChoice(Environment choice) { return choice == Environment::publicSpace; }

NativeColor qualityColor(Quality quality) {
  switch (quality) {
    case Quality::low: return NativeColor::sRGB255(255, 0, 0);
    case Quality::med: return NativeColor::sRGB255(255, 168, 0);
    case Quality::high: return NativeColor::sRGB255(0, 255, 56);
    case Quality::none: break;
  }
  return NativeColor::clear();
}

const NativeColor& accentColor() {
  // Built in the calibrated space, so it never equals an sRGB colour of the same numbers. The
  // static lives until the program ends, so callers may keep the reference.
  static const NativeColor accent = NativeColor::calibrated255(235, 0, 80);
  return accent;
}

}  // namespace ConnectionOptions

namespace ConnectionOptionsPopoverConfig::Appearance {

using ConnectionOptions::accentColor;

// The selected title is the accent moved by hand, channel by channel: 235 - 50 = 185, 0 - 50 is
// held at 0, and 80 - 50 = 30. A new accent needs these numbers worked out again.
const Button::Style& Button::Style::light() {
  // The chosen row in the accent tinted by -50/255: the accent itself reads at 3.5:1 on the light
  // popover, under 4.5:1.
  static const Style style{NativeColor::grey255(100, 0.1), NativeColor::grey255(100),
                           NativeColor::calibrated255(185, 0, 30)};
  return style;
}

const Button::Style& Button::Style::dark() {
  static const Style style{NativeColor::calibratedWhite(1, 0.1), NativeColor::calibratedWhite(1), accentColor()};
  return style;
}

const Content::Style& Content::Style::light() {
  // Subtitles grey 85, not 124: 124 on the popover's ground reads at 3.3:1, under 4.5:1.
  static const Style style{NativeColor::sRGB255(226, 227, 230), NativeColor::grey255(100), NativeColor::grey255(180),
                           NativeColor::grey255(85),            NativeColor::grey255(115), Button::Style::light()};
  return style;
}

const Content::Style& Content::Style::dark() {
  static const Style style{NativeColor::grey255(47),  NativeColor::grey255(184),
                           NativeColor::grey255(180), NativeColor::calibratedWhite(1, 0.7),
                           NativeColor::grey255(115), Button::Style::dark()};
  return style;
}

}  // namespace ConnectionOptionsPopoverConfig::Appearance

namespace ConnectionOptions::Appearance {

using Content = ConnectionOptionsPopoverConfig::Appearance::Content::Style;

// The initialisers are positional and five of them are colours, so a swap still compiles. The
// negative delta darkens a pressed icon, grey 132 to 82, where the light styles lighten theirs,
// 124 to 174.
const Style& Style::dark() {
  static const Style style{
      accentColor(), NativeColor::grey255(47), NativeColor::grey255(184), NativeColor::grey255(132), accentColor(),
      -50.0 / 255.0, Content::dark()};
  return style;
}

const Style& Style::light() {
  // Title grey 90, not 115: 115 on the grey 217 ground reads at 3.4:1, under the 4.5:1 of body text.
  static const Style style{NativeColor::grey255(189), NativeColor::grey255(217), NativeColor::grey255(90),
                           NativeColor::grey255(124), NativeColor::grey255(115), 50.0 / 255.0,
                           Content::light()};
  return style;
}

// The clear background lets the host's own ground show through. Clear and black have two
// components, so tinted() would return them unchanged; the icon's grey 124 has four and can take
// the delta.
const Style& Style::lightToolbar() {
  static const Style style{
      NativeColor::sRGB255(215, 214, 214), NativeColor::clear(), NativeColor::black(), NativeColor::grey255(124),
      NativeColor::grey255(115),           50.0 / 255.0,         Content::light()};
  return style;
}

}  // namespace ConnectionOptions::Appearance

}  // namespace app::connection_options
