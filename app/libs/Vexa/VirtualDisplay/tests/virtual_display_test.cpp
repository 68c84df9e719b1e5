/*
 * Checks the virtual display from its size arithmetic up to its lifetime. A Product is turned into
 * a configuration, whose pixel size, physical size, modes and validity are tested alone; the
 * registry then passes configurations to a recording factory that can refuse or end displays. The
 * registry holds at most one current display, and an enable takes the old one down before it looks
 * at the new configuration. A display object can outlive its system display, and its id then reads
 * 0. Notices of a display's end wait on a main queue that the test drains by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/libs/Vexa/VirtualDisplay/vx_result.h"
#include "app/libs/Vexa/VirtualDisplay/vx_user_defaults.h"
#include "app/libs/Vexa/VirtualDisplay/vx_virtual_display_configuration.h"
#include "app/libs/Vexa/VirtualDisplay/vx_virtual_display_registry.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::vexa {
namespace {

using platform::coregraphics::RecordingVirtualDisplayFactory;
using platform::coregraphics::VirtualDisplayMode;

// The cases fill this by position and leave the tail at its defaults, so the order of the fields
// is part of every table below. The defaults describe a Retina display with one 60 Hz rate, no
// limit and no known physical size.
struct Product {
  CGSize points{};
  double scale = 2;
  // Largest pixel size, compared after scaling; zero means no limit.
  CGSize limit{};
  std::string name = kVXProductDisplayName;
  std::vector<double> rates{60};
  // Physical size in millimetres; when zero it is worked out from the pixel size and a fixed
  // density.
  CGSize known{};
};

// The constructor takes the known size second and the limit near the end, unlike the order in
// Product, and neighbouring arguments of the same type would not be caught if swapped.
std::shared_ptr<const VXVirtualDisplayConfiguration> configuration(const Product& p,
                                                                   framework::foundation::QXLogSink log = {}) {
  return std::make_shared<const VXVirtualDisplayConfiguration>(p.points, p.known, p.scale, p.name, kVXProductVendorID,
                                                               kVXProductProductID, kVXProductSerialNumber, p.rates,
                                                               p.limit, std::move(log));
}

TEST(VXVirtualDisplayConfiguration, PixelSizePhysicalSizeAndModes) {
  struct Case {
    Product product;
    CGSize pixels;
    // Pixels divided by the density, times 25.4: 2732 / 264 * 25.4 = 262.85 for Retina, 1366 / 72
    // * 25.4 = 481.89 otherwise. It follows the fitted size, so 2880 pixels give 277.09.
    CGSize millimetres;
    bool hiDPI;
    // Compared as a whole, order included. The points modes are half of the fitted pixels: 4096 x
    // 3072 shrinks by 2160 / 3072 to 2880 x 2160, so its points mode is 1440 x 1080 and not the
    // 2048 x 1536 asked for.
    std::vector<VirtualDisplayMode> modes;
  } cases[] = {
      // Retina at 264 pixels per inch, with the points mode after the pixels mode.
      {{{1366, 1024}, 2}, {2732, 2048}, {262.85, 197.04}, true, {{2732, 2048, 60}, {1366, 1024, 60}}},
      // Not Retina: 72 pixels per inch, one mode per rate.
      {{{1366, 1024}, 1}, {1366, 1024}, {481.89, 361.24}, false, {{1366, 1024, 60}}},
      // Within the limit nothing changes.
      {{{1366, 1024}, 2, {3840, 2160}}, {2732, 2048}, {262.85, 197.04}, true, {{2732, 2048, 60}, {1366, 1024, 60}}},
      // Beyond it, the largest size of the same aspect inside it.
      {{{2048, 1536}, 2, {3840, 2160}}, {2880, 2160}, {277.09, 207.82}, true, {{2880, 2160, 60}, {1440, 1080, 60}}},
      // Two rates: one mode set each, pixels modes first.
      {{{1000, 800}, 2, {}, kVXProductDisplayName, {60, 120}},
       {2000, 1600},
       {192.42, 153.94},
       true,
       {{2000, 1600, 60}, {2000, 1600, 120}, {1000, 800, 60}, {1000, 800, 120}}},
      // A known physical size is kept.
      {{{1366, 1024}, 2, {}, kVXProductDisplayName, {60}, {250, 190}},
       {2732, 2048},
       {250, 190},
       true,
       {{2732, 2048, 60}, {1366, 1024, 60}}},
  };
  for (const auto& c : cases) {
    const auto config = configuration(c.product);
    // Names the configuration in a failure message, since the checks below are the same for all
    // rows.
    SCOPED_TRACE(config->description());
    EXPECT_EQ(config->resolution().width, c.pixels.width);
    EXPECT_EQ(config->resolution().height, c.pixels.height);
    // The expected millimetres are rounded to two decimals, hence the tolerance; pixel sizes are
    // whole and compared exactly.
    EXPECT_NEAR(config->physicalSize().width, c.millimetres.width, 0.01);
    EXPECT_NEAR(config->physicalSize().height, c.millimetres.height, 0.01);
    EXPECT_TRUE(config->isValid());
    const auto settings = config->settings();
    EXPECT_EQ(settings.hiDPI, c.hiDPI);
    EXPECT_EQ(settings.modes, c.modes);
    const auto descriptor = config->descriptor();
    // The descriptor carries the size after fitting, so it agrees with the largest mode in the
    // settings.
    EXPECT_EQ(descriptor.maxPixelsWide, static_cast<std::uint32_t>(c.pixels.width));
    EXPECT_EQ(descriptor.maxPixelsHigh, static_cast<std::uint32_t>(c.pixels.height));
    EXPECT_EQ(descriptor.name, "Tessaron Display");
    EXPECT_EQ(descriptor.vendorID, 0xEEEFu);
    EXPECT_EQ(descriptor.productID, 0xEEEEu);
    EXPECT_EQ(descriptor.serialNum, 1u);
  }
}

TEST(VXVirtualDisplayConfiguration, FittingAndPhysicalSizeAreLogged) {
  framework::foundation::testing::LogRecorder log;
  const auto fitted = configuration({{2048, 1536}, 2, {3840, 2160}}, log.sink());
  // Called for the line it logs; the result is checked in the test above.
  fitted->resolution();
  EXPECT_EQ(log.count("Resolution (4096.0, 3072.0) beyond max (3840.0, 2160.0), using (2880.0, 2160.0)"), 1u);
  log.clear();
  // A known size is returned before any density is applied, and the log line says so.
  configuration({{1366, 1024}, 2, {}, kVXProductDisplayName, {60}, {250, 190}}, log.sink())->physicalSize();
  EXPECT_EQ(log.count("We have a known size, returning {250, 190}"), 1u);
}

TEST(VXVirtualDisplayConfiguration, InvalidConfigurations) {
  // Each row spoils one thing: the name, the rates, the size, the scale, then sides that are not
  // usable numbers or are too large. NaN needs its own row because it compares false with
  // everything, so a plain range check can let it through. The side of 3e9 would fit in 32 bits by
  // itself and fails only once the scale doubles it to 6e9.
  const Product cases[] = {
      {{1366, 1024}, 2, {}, ""},
      {{1366, 1024}, 2, {}, kVXProductDisplayName, {}},
      {{0, 0}, 2},
      {{1366, 1024}, 0},
      {{NAN, 1024}, 2},
      // Pixel sides that the descriptor's 32-bit fields cannot hold.
      {{3e9, 1024}, 2},
      {{1366, INFINITY}, 1},
  };
  for (const auto& p : cases) EXPECT_FALSE(configuration(p)->isValid()) << configuration(p)->description();
  // One pixel short of 2^32 still fits.
  EXPECT_TRUE(configuration({{4294967295.0, 1}, 1})->isValid());
}

TEST(VXResult, CodesTextsAndConversions) {
  struct Case {
    VXResult result;
    VXResultCode code;
    const char* text;
  } cases[] = {
      {VXResult::success(), VXResultCode::success, "Success"},
      {VXResult::fromError(VXVirtualDisplayError::alreadyEnabled), VXResultCode::alreadyEnabled,
       "Can't enable, display is already enabled"},
      {VXResult::fromError(VXVirtualDisplayError::failedToApplySettings), VXResultCode::failedToApplySettings,
       "Error applying display settings"},
      {VXResult::fromError(VXVirtualDisplayError::invalidConfiguration), VXResultCode::invalidConfiguration,
       "Display configuration was invalid"},
      {VXResult::fromError(VXVirtualDisplayError::notEnabled), VXResultCode::notEnabled,
       "Can't disable display, already disabled"},
      {VXResult::fromOtherError("The pipe broke"), VXResultCode::unknown, "The pipe broke"},
      {VXResult::fromOtherError(std::nullopt), VXResultCode::unknown, "Unknown error"},
  };
  for (const auto& c : cases) {
    // A success also has a code, so error() can be read without asking isSuccess() first.
    EXPECT_EQ(c.result.error(), c.code);
    EXPECT_EQ(c.result.localizedError(), c.text);
    EXPECT_EQ(c.result.isSuccess(), c.code == VXResultCode::success);
  }
  // 5 is the highest raw value with a code. Values outside the range give an empty optional and
  // are not folded into unknown.
  EXPECT_EQ(VXResultCodeFromRaw(5), VXResultCode::unknown);
  EXPECT_FALSE(VXResultCodeFromRaw(6));
  EXPECT_FALSE(VXResultCodeFromRaw(-1));
}

TEST(VXUserDefaults, DisplayModeAndMaximumResolution) {
  framework::foundation::testing::LogRecorder log;
  const framework::foundation::QXLogWriter writer(log.sink());
  platform::foundation::InMemoryUserDefaults defaults;
  // A stored number that is no known mode, such as 7, reads as Extend, and the log keeps the raw
  // value so that the fallback can be told from a stored 0.
  struct Mode {
    std::int64_t stored;
    VXDisplayMode read;
    const char* line;
  } modes[] = {
      {7, VXDisplayMode::Extend, "Reading displayMode from UserDefaults: Extend (0), raw value 7"},
      {1, VXDisplayMode::Mirror, "Reading displayMode from UserDefaults: Mirror (1), raw value 1"},
      {0, VXDisplayMode::Extend, "Reading displayMode from UserDefaults: Extend (0), raw value 0"},
  };
  for (const auto& m : modes) {
    defaults.setInteger(m.stored, kVXDisplayModeKey);
    EXPECT_EQ(displayMode(defaults, writer), m.read);
    // The log is not cleared between rows; the count stays at 1 because the raw value makes each
    // line different.
    EXPECT_EQ(log.count(m.line), 1u) << m.line;
  }
  // Takes the raw number, and logs the mode it stands for.
  setDisplayMode(defaults, 1, writer);
  EXPECT_EQ(log.count("Writing displayMode to UserDefaults: Mirror (1)"), 1u);
  EXPECT_EQ(defaults.integerForKey(kVXDisplayModeKey), 1);

  // A limit needs both sides: a zero or missing one cancels the other, so 3840 with no height
  // reads as no limit at all and not as a limit on the width.
  struct Limit {
    std::optional<double> width, height;
    CGSize read;
  } limits[] = {
      {3840, 2160, {3840, 2160}},
      {3840, 0, {}},  // no limit
      {3840, std::nullopt, {}},
      {std::nullopt, std::nullopt, {}},
  };
  for (const auto& l : limits) {
    // Both keys are cleared first, or a row without a value would read the one left by the row
    // before.
    defaults.removeObjectForKey(kVXMaxDisplayResolutionWidthKey);
    defaults.removeObjectForKey(kVXMaxDisplayResolutionHeightKey);
    if (l.width) defaults.setDouble(*l.width, kVXMaxDisplayResolutionWidthKey);
    if (l.height) defaults.setDouble(*l.height, kVXMaxDisplayResolutionHeightKey);
    EXPECT_EQ(maxDisplayResolution(defaults), l.read);
  }
  setMaxDisplayResolution(defaults, {});
  EXPECT_EQ(defaults.doubleForKey(kVXMaxDisplayResolutionWidthKey), 0.0);
  // Setting no limit writes zeros and leaves the keys in place, so the object is still there.
  EXPECT_TRUE(defaults.objectForKey(kVXMaxDisplayResolutionHeightKey));
}

// The members are built in this order because the factory needs the queue and the registry needs
// the factory and the log sink. In reverse, the registry is destroyed while the log recorder still
// exists.
class RegistryTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<RecordingVirtualDisplayFactory> factory = std::make_shared<RecordingVirtualDisplayFactory>(queue);
  framework::foundation::testing::LogRecorder log;
  VXVirtualDisplayRegistry registry{factory, log.sink()};
};

TEST_F(RegistryTest, EnableReplacesAndDisableRemovesTheOneDisplay) {
  EXPECT_EQ(registry.disableDisplay().error(), VXResultCode::notEnabled);
  ASSERT_TRUE(registry.enableDisplayWithConfig(configuration({{1366, 1024}, 2})).isSuccess());
  const auto first = registry.currentDisplay();
  ASSERT_TRUE(first);
  EXPECT_NE(first->displayID(), 0u);
  ASSERT_EQ(factory->made().size(), 1u);
  // The physical size reaches the factory through the descriptor: 2732 pixels at 264 per inch.
  EXPECT_NEAR(factory->made()[0].descriptor.widthMillimetres, 262.85, 0.01);
  // A second enable takes the first display down before it makes the new one.
  ASSERT_TRUE(registry.enableDisplayWithConfig(configuration({{1366, 1024}, 1})).isSuccess());
  EXPECT_EQ(factory->liveCount(), 1u);
  // The caller's pointer keeps the old object alive, but its id drops to 0 when it is taken down,
  // which is how a holder can notice.
  EXPECT_EQ(first->displayID(), 0u);
  EXPECT_NE(registry.currentDisplay(), first);
  EXPECT_TRUE(registry.disableDisplay().isSuccess());
  EXPECT_FALSE(registry.currentDisplay());
  EXPECT_EQ(factory->liveCount(), 0u);
  // A repeated disable is answered with an error and not with a quiet success.
  EXPECT_EQ(registry.disableDisplay().error(), VXResultCode::notEnabled);
}

// What the selection manager reads as the product display: only a display the system made.
TEST_F(RegistryTest, TheCurrentDisplayIDIsTheSystemDisplaysOnly) {
  EXPECT_EQ(registry.currentDisplayID(), std::nullopt);
  ASSERT_TRUE(registry.enableDisplayWithConfig(configuration({{1366, 1024}, 2})).isSuccess());
  ASSERT_NE(registry.currentDisplayID(), std::nullopt);
  EXPECT_EQ(*registry.currentDisplayID(), registry.currentDisplay()->displayID());
  factory->failWith("refused");
  EXPECT_FALSE(registry.enableDisplayWithConfig(configuration({{1366, 1024}, 2})).isSuccess());
  EXPECT_TRUE(registry.currentDisplay());
  // The refused display is current but has no system display, so the answer is empty and not an id
  // of 0. Callers must not take a current display as proof that there is an id.
  EXPECT_EQ(registry.currentDisplayID(), std::nullopt);
  factory->failWith("");
  // A refusal does not block the registry: the next enable replaces the display that was kept, and
  // that one can be disabled normally.
  ASSERT_TRUE(registry.enableDisplayWithConfig(configuration({{1366, 1024}, 2})).isSuccess());
  ASSERT_TRUE(registry.disableDisplay().isSuccess());
  EXPECT_EQ(registry.currentDisplayID(), std::nullopt);
}

TEST_F(RegistryTest, InvalidConfigurationChangesNothing) {
  ASSERT_TRUE(registry.enableDisplayWithConfig(configuration({{1366, 1024}, 2})).isSuccess());
  // The side of 3e9 doubles to 6e9 pixels, more than 32 bits hold, so the configuration is refused
  // by the validity check.
  const VXResult result = registry.enableDisplayWithConfig(configuration({{3e9, 1024}, 2}));
  EXPECT_EQ(result.error(), VXResultCode::invalidConfiguration);
  // The old display was taken down first, as every enable does; the refused one never became current
  // and nothing was asked of the window system.
  EXPECT_FALSE(registry.currentDisplay());
  EXPECT_EQ(factory->liveCount(), 0u);
  // made() keeps the displays already taken down, unlike liveCount(), so 1 here means the factory
  // was not asked a second time.
  EXPECT_EQ(factory->made().size(), 1u);
}

TEST_F(RegistryTest, RefusedSettingsKeepADisplayWithoutSystemDisplay) {
  factory->failWith("the screen would be 4652 x 2048, beyond the server's maximum of 1920 x 1080");
  const VXResult result = registry.enableDisplayWithConfig(configuration({{1366, 1024}, 2}));
  // Unlike an invalid configuration, which leaves no current display, refused settings leave the
  // new object in place.
  EXPECT_EQ(result.error(), VXResultCode::failedToApplySettings);
  EXPECT_EQ(result.localizedError(), "Error applying display settings");
  // The factory's reason goes to the log, while the result carries the general text, so the log is
  // where the cause can be found.
  EXPECT_EQ(log.count("Applying the virtual display's settings failed: the screen would be 4652 x 2048, beyond the "
                      "server's maximum of 1920 x 1080"),
            1u);
  const auto kept = registry.currentDisplay();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->displayID(), 0u);
  EXPECT_FALSE(kept->screen());
  // Disabling looks for a system display and finds none, so it fails and also leaves the kept
  // object where it is. A later enable is what replaces it.
  EXPECT_EQ(registry.disableDisplay().error(), VXResultCode::notEnabled);
  EXPECT_EQ(registry.currentDisplay(), kept);
  factory->failWith("");
  EXPECT_TRUE(registry.enableDisplayWithConfig(configuration({{1366, 1024}, 2})).isSuccess());
  EXPECT_NE(registry.currentDisplay(), kept);
}

TEST_F(RegistryTest, ADisplayEndedByTheSystemReadsAsNotEnabled) {
  ASSERT_TRUE(registry.enableDisplayWithConfig(configuration({{1366, 1024}, 2})).isSuccess());
  const auto display = registry.currentDisplay();
  // Read before the end of the display, since the id is 0 afterwards and terminate() needs the
  // real one.
  const auto id = display->displayID();
  factory->terminate(id, "the monitor was removed");
  EXPECT_NE(display->displayID(), 0u);  // told on the main queue
  // The notice runs here; until then the object still shows its old id although the factory has
  // ended the display.
  queue->drain();
  EXPECT_EQ(display->displayID(), 0u);
  EXPECT_EQ(factory->liveCount(), 0u);
  // The one line is the termination, so a successful enable logs nothing in this setup.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.messages().back().find("Virtual display terminated - Reason: the monitor was removed"), std::string::npos);
  // The end of the system display does not clear the registry: the object stays current with id 0,
  // and disabling it is answered as if nothing were enabled.
  EXPECT_EQ(registry.currentDisplay(), display);
  EXPECT_EQ(registry.disableDisplay().error(), VXResultCode::notEnabled);
}

}  // namespace
}  // namespace app::vexa
