/*
 * Checks the value-level rules shared by the connection options widgets: raw numbers to
 * enumerations, colour tinting, predefined styles, and the translation between stored settings and
 * choices. No widget is created; the functions are called directly with tables of inputs. Those
 * that log take a writer, and the tests give them a fresh recorder so that the absence of a line
 * can be checked as well as its text. Peer-to-peer availability is the exception to this
 * independence: it is a switch outside the test objects, so the fixture that changes it must put
 * it back.
 */
#include "app/libs/ConnectionOptions/Shared/connection_options_shared.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "framework/Foundation/tests/log_recorder.h"

namespace app::connection_options {
namespace {

using namespace ConnectionOptions;
using framework::foundation::QXLogLevel;
using framework::foundation::QXLogWriter;
using framework::foundation::testing::LogRecorder;
using AppearanceStyle = ConnectionOptions::Appearance::Style;

// Several raw values share an interface: 1 and 2 are both wifi, 4 and 7 both usb. Values past the
// table, here 8 and 255, must give unknown rather than fail, because the raw number is a plain
// 64-bit integer.
TEST(ConnectionOptionsTables, DataLinkTypeToInterface) {
  const struct {
    std::uint64_t raw;
    Interface interface;
    std::string_view logged;
  } cases[] = {{0, Interface::disconnected, "disconnected"},
               {1, Interface::wifi, "wifi"},
               {2, Interface::wifi, "wifi"},
               {3, Interface::ethernet, "ethernet"},
               {4, Interface::usb, "usb"},
               {5, Interface::thunderbolt, "thunderbolt"},
               {6, Interface::p2p, "p2p"},
               {7, Interface::usb, "usb"},
               {8, Interface::unknown, "unknown"},
               {255, Interface::unknown, "unknown"}};
  for (const auto& c : cases) {
    EXPECT_EQ(interfaceForDataLinkType(c.raw), c.interface) << c.raw;
    EXPECT_EQ(caseName(interfaceForDataLinkType(c.raw)), c.logged) << c.raw;
  }
}

// The raw strengths 0 to 3 map silently. A value of 4 falls back to none and leaves exactly one
// error line ending in that number, so an unfamiliar value shows no false quality but can still be
// found in the log.
TEST(ConnectionOptionsTables, SignalStrengthToQualityLogsOnlyTheUnexpected) {
  const std::string unexpected = "Unexpected TRConnectivitySignalStrengthType when attempting to resolve quality: ";
  const struct {
    std::uint64_t raw;
    Quality quality;
    std::optional<std::string> errorLine;
  } cases[] = {{0, Quality::none, std::nullopt},
               {1, Quality::low, std::nullopt},
               {2, Quality::med, std::nullopt},
               {3, Quality::high, std::nullopt},
               {4, Quality::none, unexpected + "4"}};
  for (const auto& c : cases) {
    // A new recorder for each row, so that a line from one value cannot be counted for the next.
    LogRecorder log;
    EXPECT_EQ(qualityForSignalStrength(c.raw, QXLogWriter(log.sink())), c.quality) << c.raw;
    const auto lines = log.lines();
    if (c.errorLine) {
      ASSERT_EQ(lines.size(), 1u) << c.raw;
      EXPECT_EQ(lines[0].level, QXLogLevel::Error);
      EXPECT_EQ(lines[0].message, *c.errorLine);
    } else {
      EXPECT_TRUE(lines.empty()) << c.raw;
    }
  }
}

TEST(ConnectionOptionsTables, CaseNamesOfEveryEnumeration) {
  EXPECT_EQ(caseName(Environment::publicSpace), "publicSpace");
  EXPECT_EQ(caseName(Environment::home), "home");
  EXPECT_EQ(caseName(PreferredWireless::p2pUnsupported), "p2pUnsupported");
  EXPECT_EQ(caseName(Quality::med), "med");
  EXPECT_EQ(caseName(DisplayMode::detailed), "detailed");
}

// Components compared in n/255 steps, as the values are given.
void expectCalibrated255(const NativeColor& color, int red, int green, int blue) {
  EXPECT_EQ(color.space(), ColorSpace::calibratedRGB);
  // Rounds because the channels are stored as fractions: 185/255 times 255 can come back a hair
  // off 185, and truncating would then give 184.
  EXPECT_EQ(std::lround(color.red() * 255), red);
  EXPECT_EQ(std::lround(color.green() * 255), green);
  EXPECT_EQ(std::lround(color.blue() * 255), blue);
  EXPECT_DOUBLE_EQ(color.alpha(), 1.0);
}

// The delta is added to red, green and blue, and each result is held within 0 to 255. The accent
// colour 235, 0, 80 less 50 gives 185, 0, 30, where green would have been -50. Grey 217 plus 50
// would be 267 and stops at 255. Clamping is per channel, so a tint near the limits can change the
// hue.
TEST(NativeColorTint, FourComponentColoursClampEachChannelAsCalibratedRGB) {
  const struct {
    NativeColor input;
    double delta;
    int red, green, blue;
  } cases[] = {
      {accentColor(), -50.0 / 255, 185, 0, 30},
      {NativeColor::grey255(47), -50.0 / 255, 0, 0, 0},
      {NativeColor::grey255(217), 50.0 / 255, 255, 255, 255},
      // An sRGB colour comes back calibrated.
      {NativeColor::sRGB255(215, 214, 214), 50.0 / 255, 255, 255, 255},
      {NativeColor::sRGB255(10, 100, 250), -20.0 / 255, 0, 80, 230},
  };
  for (const auto& c : cases) {
    LogRecorder log;
    expectCalibrated255(c.input.tinted(c.delta, QXLogWriter(log.sink())), c.red, c.green, c.blue);
    EXPECT_TRUE(log.lines().empty());
  }
  // Alpha stays at 0.1. Had the delta of 0.1 been added to it as well, it would read 0.2.
  EXPECT_DOUBLE_EQ(NativeColor::grey255(100, 0.1).tinted(0.1).alpha(), 0.1);
}

// These colours hold only grey and alpha, so there are no separate channels to shift. Tinting
// returns the input and logs one warning that names the colour. A caller must therefore not count
// on a visible change, which matters for styles that use black or clear.
TEST(NativeColorTint, GreyColoursComeBackUnchangedWithTheWarn) {
  for (const NativeColor& grey : {NativeColor::clear(), NativeColor::black(), NativeColor::calibratedWhite(1, 0.7)}) {
    LogRecorder log;
    EXPECT_EQ(grey.tinted(-50.0 / 255, QXLogWriter(log.sink())), grey);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, QXLogLevel::Warn);
    EXPECT_EQ(lines[0].message, "Tinting a color requires all RGBA components to be present: " + grey.description());
  }
}

// Equality compares the stored form, not the look. Calibrated 0, 0, 0 and black() look alike but
// differ in space, while grey255(124) equals the calibrated triple because it is stored as one.
TEST(NativeColor, EqualityNeedsTheSameSpace) {
  EXPECT_EQ(NativeColor::grey255(124), NativeColor::calibrated255(124, 124, 124));
  EXPECT_NE(NativeColor::calibrated255(0, 0, 0), NativeColor::black());
  EXPECT_NE(NativeColor::sRGB255(1, 2, 3), NativeColor::calibrated255(1, 2, 3));
  // Shows which constructors can be tinted: clear() has two components and is returned unchanged,
  // grey255() has four and is shifted.
  EXPECT_EQ(NativeColor::clear().numberOfComponents(), 2u);
  EXPECT_EQ(NativeColor::grey255(47).numberOfComponents(), 4u);
}

// Pins the shared style constants, so an accidental edit of a colour or delta fails here rather
// than only altering the look of a widget. The quality colours are tested with them; none is
// clear, so it draws nothing.
TEST(ConnectionOptionsStyles, PredefinedValues) {
  const AppearanceStyle& toolbar = AppearanceStyle::lightToolbar();
  EXPECT_EQ(toolbar.borderColor, NativeColor::sRGB255(215, 214, 214));
  EXPECT_EQ(toolbar.backgroundColor, NativeColor::clear());
  EXPECT_EQ(toolbar.titleColor, NativeColor::black());
  EXPECT_EQ(toolbar.popoverStyle, ConnectionOptionsPopoverConfig::Appearance::Content::Style::light());
  EXPECT_DOUBLE_EQ(AppearanceStyle::dark().highlightDelta, -50.0 / 255);
  EXPECT_EQ(AppearanceStyle::dark().borderColor, accentColor());
  EXPECT_EQ(AppearanceStyle::dark().popoverStyle.subtitleColor, NativeColor::calibratedWhite(1, 0.7));
  EXPECT_EQ(AppearanceStyle::dark().popoverStyle.buttonStyle.backgroundColor, NativeColor::calibratedWhite(1, 0.1));
  EXPECT_EQ(qualityColor(Quality::high), NativeColor::sRGB255(0, 255, 56));
  EXPECT_EQ(qualityColor(Quality::med), NativeColor::sRGB255(255, 168, 0));
  EXPECT_EQ(qualityColor(Quality::low), NativeColor::sRGB255(255, 0, 0));
  EXPECT_EQ(qualityColor(Quality::none), NativeColor::clear());
  // Built once and shared.
  EXPECT_EQ(&AppearanceStyle::lightToolbar(), &toolbar);
}

// Changes one field at a time on a copy and expects inequality. A field left out of the
// comparison, or a nested style compared only in part, fails with the field's name. A new field
// needs a row here to be covered.
TEST(ConnectionOptionsStyles, EqualityLooksAtEveryFieldAndTheNestedStyles) {
  const AppearanceStyle base = AppearanceStyle::lightToolbar();
  EXPECT_EQ(base, AppearanceStyle::lightToolbar());
  EXPECT_NE(base, AppearanceStyle::light());
  EXPECT_NE(AppearanceStyle::dark(), AppearanceStyle::light());

  const struct {
    const char* field;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(AppearanceStyle&);
  } changes[] = {
      {"borderColor", [](AppearanceStyle& s) { s.borderColor = NativeColor::grey255(189); }},
      {"backgroundColor", [](AppearanceStyle& s) { s.backgroundColor = NativeColor::black(); }},
      {"titleColor", [](AppearanceStyle& s) { s.titleColor = NativeColor::calibrated255(0, 0, 0); }},
      {"interfaceImageColor", [](AppearanceStyle& s) { s.interfaceImageColor = NativeColor::sRGB255(124, 124, 124); }},
      {"chevronImageColor", [](AppearanceStyle& s) { s.chevronImageColor = accentColor(); }},
      {"highlightDelta", [](AppearanceStyle& s) { s.highlightDelta = -s.highlightDelta; }},
      {"popoverStyle.sectionBorderColor",
       [](AppearanceStyle& s) { s.popoverStyle.sectionBorderColor = NativeColor::grey255(181); }},
      {"popoverStyle.buttonStyle.selectedTitleColor",
       [](AppearanceStyle& s) { s.popoverStyle.buttonStyle.selectedTitleColor = NativeColor::grey255(100); }},
  };
  for (const auto& c : changes) {
    AppearanceStyle changed = base;
    c.change(changed);
    EXPECT_NE(changed, base) << c.field;
  }
}

// Restores peer-to-peer availability after each test, also when an assertion ended it early. The
// switch outlives the test object, so a leftover false would change the results of later tests in
// the same process.
class MirroringTest : public ::testing::Test {
 protected:
  void TearDown() override { setP2PAvailableOnOSForTesting(true); }
};

// Reading and writing are not exact inverses. A stored true reads as p2pUnsupported without the
// layer, but choosing p2p then writes false.
TEST_F(MirroringTest, BothDirectionsWithAndWithoutThePeerToPeerLayer) {
  const std::string unsupported(kP2PUnsupportedLine);
  const struct {
    bool available;
    bool priority;
    PreferredWireless mode;
    // The unsupported line belongs to one combination, priority on and layer absent. With priority
    // off the answer is wifi whether or not the layer exists, so nothing is logged.
    bool logsUnsupported;
  } reads[] = {{true, true, PreferredWireless::p2p, false},
               {true, false, PreferredWireless::wifi, false},
               {false, true, PreferredWireless::p2pUnsupported, true},
               {false, false, PreferredWireless::wifi, false}};
  for (const auto& c : reads) {
    setP2PAvailableOnOSForTesting(c.available);
    LogRecorder log;
    EXPECT_EQ(preferredWirelessForPriority(c.priority, QXLogWriter(log.sink())), c.mode);
    EXPECT_EQ(log.count(unsupported), c.logsUnsupported ? 1u : 0u);
  }

  const struct {
    bool available;
    PreferredWireless choice;
    // True is written only for p2p with the layer present. Choosing p2pUnsupported writes false
    // even then, since it is a state to show and not a request.
    bool written;
  } writes[] = {{true, PreferredWireless::p2p, true},
                {true, PreferredWireless::wifi, false},
                {false, PreferredWireless::p2p, false},
                {true, PreferredWireless::p2pUnsupported, false}};
  for (const auto& c : writes) {
    setP2PAvailableOnOSForTesting(c.available);
    EXPECT_EQ(directLinkWifiPriorityForChoice(c.choice), c.written) << caseName(c.choice);
  }

  // Office mode maps one to one in both directions and does not depend on the peer-to-peer switch,
  // which is false or true here as the last row left it.
  EXPECT_EQ(environmentForOfficeMode(true), Environment::publicSpace);
  EXPECT_EQ(environmentForOfficeMode(false), Environment::home);
  EXPECT_TRUE(officeModeForChoice(Environment::publicSpace));
  EXPECT_FALSE(officeModeForChoice(Environment::home));
}

}  // namespace
}  // namespace app::connection_options
