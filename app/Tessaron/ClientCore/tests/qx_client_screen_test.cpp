/*
 * Checks the override over in-memory defaults and an invented screen of 1440 x 900, with the log
 * caught by a recorder. One test restores from a table of stored dictionaries and then looks at
 * the override, the log, the defaults and the screen's answers. The other takes a single override
 * through being set, switched on and reset.
 */
#include "app/Tessaron/ClientCore/qx_client_screen.h"

#include <gtest/gtest.h>

#include "app/libs/ScreenManagerUI/qx_screen_log.h"
#include "framework/Foundation/tests/log_recorder.h"

namespace app::client_core {
namespace {

using app::screen_manager_ui::QXLogLevel;

using platform::foundation::InMemoryUserDefaults;
using platform::foundation::PlistDictionary;
using platform::foundation::PlistValue;

// The scale factor keeps the struct's default, which the refused cases expect to read as 1.0.
platform::coregraphics::NSScreen screen() {
  platform::coregraphics::NSScreen s;
  s.displayID = 1;
  s.frame = {0, 0, 1440, 900};
  s.sizeMillimetres = {330, 210};
  return s;
}

TEST(QXClientScreenOverride, RestoresOnlyASoundCompleteOverride) {
  struct Case {
    const char* name;
    PlistDictionary stored;
    bool restored;
    // Kept apart from restored because an incomplete set is passed over in silence, while a
    // complete but unsound one logs an error.
    bool refusedLine;
  } cases[] = {
      {"complete", {{"QXClientScreenOverrideSizeKey", "{2048, 1536}"}, {"QXClientScreenOverrideScaleKey", 2.0},
                    {"QXClientScreenOverrideRefreshKey", 120.0}, {"QXClientScreenOverridePhysicalSizeKey", "{200, 150}"}},
       true, false},
      {"without refresh", {{"QXClientScreenOverrideSizeKey", "{2048, 1536}"}, {"QXClientScreenOverrideScaleKey", 2.0}},
       false, false},
      {"zero size", {{"QXClientScreenOverrideSizeKey", "{0, 0}"}, {"QXClientScreenOverrideScaleKey", 2.0},
                     {"QXClientScreenOverrideRefreshKey", 60.0}}, false, true},
      {"a size that is no text", {{"QXClientScreenOverrideSizeKey", 800.0}, {"QXClientScreenOverrideScaleKey", 1.0},
                                  {"QXClientScreenOverrideRefreshKey", 60.0}}, false, true},
      {"scale below 1", {{"QXClientScreenOverrideSizeKey", "{800, 600}"}, {"QXClientScreenOverrideScaleKey", 0.5},
                         {"QXClientScreenOverrideRefreshKey", 60.0}}, false, true},
      {"refresh below 10", {{"QXClientScreenOverrideSizeKey", "{800, 600}"}, {"QXClientScreenOverrideScaleKey", 1.0},
                            {"QXClientScreenOverrideRefreshKey", 9.5}}, false, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the switch on in each case, a false hasOverride can come only from the size still being
    // zero. It goes into the case's own dictionary so that the later comparison with the defaults
    // includes it.
    c.stored.emplace("DebugShowDisplayOverrides", true);
    auto defaults = std::make_shared<InMemoryUserDefaults>(c.stored);
    QXClientScreenOverride screenOverride(defaults);
    framework::foundation::testing::LogRecorder log;
    // Declared after the recorder, so it is destroyed first and does not outlast what it writes
    // to.
    app::screen_manager_ui::ScopedScreenLogSink logSink(log.sink());
    // In the complete case this also writes the keys back through the setters. 2.0 and 120.0 are
    // exact as floats, so the dictionary still compares equal below.
    screenOverride.restoreFromDefaults();
    EXPECT_EQ(screenOverride.hasOverride(), c.restored);
    EXPECT_EQ(log.count("Invalid stored display override"), c.refusedLine ? 1u : 0u);
    // A refused override leaves the stored keys and the real screen as they were.
    EXPECT_EQ(defaults->dictionaryRepresentation(), c.stored);
    QXClientScreen client(screen(), screenOverride);
    if (c.restored) {
      EXPECT_EQ(client.size(), (CGSize{2048, 1536}));
      EXPECT_EQ(client.scale(), 2.0);
      EXPECT_EQ(client.refreshRate(), 120.0);
      EXPECT_EQ(client.physicalSize(), (CGSize{200, 150}));
    } else {
      EXPECT_EQ(client.size(), (CGSize{1440, 900}));
      EXPECT_EQ(client.scale(), 1.0);
      EXPECT_EQ(client.refreshRate(), 60.0);
      EXPECT_EQ(client.physicalSize(), (CGSize{330, 210}));
    }
  }
}

TEST(QXClientScreenOverride, WritesAllKeysOrNoneAndCountsOnlyWhileSwitchedOn) {
  auto defaults = std::make_shared<InMemoryUserDefaults>();
  QXClientScreenOverride screenOverride(defaults);
  // The keys are written although the switch is not set. This overload fills in scale 1, refresh
  // 60 and a zero physical size.
  screenOverride.setOverride({1024, 768});
  EXPECT_EQ(defaults->stringForKey("QXClientScreenOverrideSizeKey"), "{1024, 768}");
  EXPECT_EQ(defaults->doubleForKey("QXClientScreenOverrideScaleKey"), 1.0);
  EXPECT_EQ(defaults->doubleForKey("QXClientScreenOverrideRefreshKey"), 60.0);
  EXPECT_EQ(defaults->stringForKey("QXClientScreenOverridePhysicalSizeKey"), "{0, 0}");
  EXPECT_FALSE(screenOverride.hasOverride());
  // Set directly in the defaults, with no setter called, to show that the switch is looked up at
  // each query.
  defaults->setBool(true, "DebugShowDisplayOverrides");
  EXPECT_TRUE(screenOverride.hasOverride());
  framework::foundation::testing::LogRecorder log;
    app::screen_manager_ui::ScopedScreenLogSink logSink(log.sink());
  EXPECT_EQ(QXClientScreen(screen(), screenOverride).size(), (CGSize{1024, 768}));
  EXPECT_EQ(log.count("*** Screen override active, set to 1024.000000 x 768.000000"), 1u);
  screenOverride.reset();
  // The switch is the one entry that survives a reset.
  EXPECT_EQ(defaults->dictionaryRepresentation(), (PlistDictionary{{"DebugShowDisplayOverrides", true}}));
  EXPECT_EQ(QXClientScreen(screen(), screenOverride).size(), (CGSize{1440, 900}));
  // The logged size is the override's zero size, not the 1440 x 900 that was returned.
  EXPECT_EQ(log.count("*** No override set: 0.000000 x 0.000000"), 1u);
}

}  // namespace
}  // namespace app::client_core
