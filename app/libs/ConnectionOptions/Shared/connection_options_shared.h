// What the connection-options control and its popover share: the five enumerations (logged by case
// name), the tables from the state tree's raw link and signal values, the mirroring of the two
// preference keys, the colour styles with their predefined values and the quality colours. Plain
// C++ without the toolkit; the predefined styles are built once, on first use, from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/libs/ConnectionOptions/Shared/native_color.h"
#include "framework/Foundation/qx_log_sink.h"

namespace app::connection_options {

namespace ConnectionOptions {

enum class Interface { usb, thunderbolt, ethernet, wifi, p2p, unknown, disconnected };
enum class Quality { low, med, high, none };
enum class DisplayMode { canonical, detailed };
enum class Environment { home, publicSpace };
enum class PreferredWireless { p2p, wifi, p2pUnsupported };

std::string_view caseName(Interface value);
std::string_view caseName(Quality value);
std::string_view caseName(DisplayMode value);
std::string_view caseName(Environment value);
std::string_view caseName(PreferredWireless value);

// The interface of a raw "connectivity.current_data_link_type"; values above 7 give `unknown`.
Interface interfaceForDataLinkType(std::uint64_t dataLinkType);
// The quality of a raw "connectivity.signal_strength"; an unexpected value logs at Error and gives
// `none`.
Quality qualityForSignalStrength(std::uint64_t signalStrength,
                                 const framework::foundation::QXLogWriter& log = framework::foundation::QXLogWriter());

// The peer-to-peer layer is built on this system, so true, unless a test switched it off.
bool p2pAvailableOnOS();
void setP2PAvailableOnOSForTesting(bool available);

inline constexpr std::string_view kP2PUnsupportedLine = "P2P is unsupported on and requires macOS 10.15";

// "directLinkWifiPriorityEnabled" to the preferred wireless link, with the Info line when the
// peer-to-peer link is wanted but unavailable.
PreferredWireless preferredWirelessForPriority(
    bool directLinkWifiPriorityEnabled,
    const framework::foundation::QXLogWriter& log = framework::foundation::QXLogWriter());
Environment environmentForOfficeMode(bool officeMode);
// The other direction: what the control writes for a choice.
bool directLinkWifiPriorityForChoice(PreferredWireless choice);
bool officeModeForChoice(Environment choice);

// The colour that fills the round quality indicator; `none` is clear.
NativeColor qualityColor(Quality quality);

// The accent colour, calibrated (235, 0, 80).
const NativeColor& accentColor();

}  // namespace ConnectionOptions

namespace ConnectionOptionsPopoverConfig::Appearance {

namespace Button {
struct Style {
  NativeColor backgroundColor;
  NativeColor titleColor;
  NativeColor selectedTitleColor;

  bool operator==(const Style&) const = default;
  static const Style& light();
  static const Style& dark();
};
}  // namespace Button

namespace Content {
struct Style {
  NativeColor backgroundColor;
  NativeColor sectionTitleColor;
  NativeColor sectionBorderColor;
  NativeColor subtitleColor;
  NativeColor sectionSuffixTitleColor;
  Button::Style buttonStyle;

  bool operator==(const Style&) const = default;
  static const Style& light();
  static const Style& dark();
};
}  // namespace Content

}  // namespace ConnectionOptionsPopoverConfig::Appearance

namespace ConnectionOptions::Appearance {

struct Style {
  NativeColor borderColor;
  NativeColor backgroundColor;
  NativeColor titleColor;
  NativeColor interfaceImageColor;
  NativeColor chevronImageColor;
  double highlightDelta;
  ConnectionOptionsPopoverConfig::Appearance::Content::Style popoverStyle;

  // Every colour by the colour's equality, the delta numerically, the nested styles by the same rule.
  bool operator==(const Style&) const = default;
  static const Style& dark();
  static const Style& light();
  static const Style& lightToolbar();
};

}  // namespace ConnectionOptions::Appearance

}  // namespace app::connection_options
