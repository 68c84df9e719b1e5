// Rendering configurations from a fixture table and the shipped one: lookups by id (case, unknown),
// the human dictionary's fields, parse failures that log and fall back, entries with extra keys
// logged and used, the reverse form, and the fixed legacy configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>


#include "app/libs/Event/OrivaneRendering/qx_rendering_config.h"
#include "framework/Foundation/tests/log_recorder.h"

namespace app::event_rendering {
namespace {

using platform::foundation::PlistDictionary;

// Every test gets a freshly parsed fixture table and a log that already holds the lines written
// while parsing it. The log is declared before the table because the table's initializer writes to
// it.
class RenderingConfigTest : public ::testing::Test {
 protected:
  // Lookups go to the fixture table, not to the shipped one, and log to the same recorder, so a
  // test can check the result and its messages together.
  QXRenderingConfig configFor(const std::optional<std::string>& id) {
    return QXRenderingConfig::renderingConfigForAppWithBundleIndentifier(id, table, log.sink());
  }
  // A part of a message is enough, which keeps the tests independent of prefixes and of other
  // lines in the log.
  bool logged(const std::string& part) const {
    for (const auto& m : log.messages())
      if (m.find(part) != std::string::npos) return true;
    return false;
  }

  framework::foundation::testing::LogRecorder log;
  QXAppsConfig table = QXRenderingConfig::loadAppsConfig(std::string(RENDERING_FIXTURES) + "/apps.plist", log.sink());
};

// Gestures default to the trackpad type with alt (0x80000) as the legacy modifier. A changed
// default has to be changed here too, since both unknown and absent ids are checked against these
// values.
void expectDefault(const QXRenderingConfig& c) {
  EXPECT_EQ(c.debugLabel, "Default");
  EXPECT_EQ(c.panConfig.type, QXGestureType::QXGestureTrackpadType);
  EXPECT_EQ(c.pinchConfig.type, QXGestureType::QXGestureTrackpadType);
  EXPECT_EQ(c.rotationConfig.type, QXGestureType::QXGestureTrackpadType);
  EXPECT_EQ(c.panConfig.multiplier, 1);
  EXPECT_EQ(c.pinchConfig.multiplier, 1);
  EXPECT_EQ(c.rotationConfig.multiplier, 0);
  EXPECT_EQ(c.pinchConfig.legacyModifierKey, 0x80000u);
  EXPECT_EQ(c.penConfig.clockRate, 0);
}

// Three spellings of one id must reach the same entry, while the log line repeats the id as the
// caller wrote it. An unknown id and no id at all both end at the default.
TEST_F(RenderingConfigTest, LookupIgnoresCaseAndUnknownIdsGetTheDefault) {
  for (const char* id : {"com.example.paint", "COM.EXAMPLE.PAINT", "Com.Example.Paint"}) {
    SCOPED_TRACE(id);
    const auto c = configFor(std::string(id));
    EXPECT_EQ(c.debugLabel, "Paint");
    EXPECT_EQ(c.panConfig.type, QXGestureType::QXGestureSpaceKeyPanType);
    EXPECT_EQ(c.pinchConfig.type, QXGestureType::QXGestureLegacyType);
    EXPECT_EQ(c.panConfig.frameRate, 60u);
    EXPECT_EQ(c.panConfig.multiplier, 1.5);
    EXPECT_TRUE(c.panConfig.silentPanBegin);
    EXPECT_FALSE(c.panConfig.disableMomentumScrolling);
    EXPECT_EQ(c.pinchConfig.legacyModifierKey, 0x100000u);
    EXPECT_EQ(c.penConfig.clockRate, 90);
    EXPECT_TRUE(logged(std::string("Using per-app-config : ") + id));
  }
  expectDefault(configFor(std::string("org.example.unknown")));
  expectDefault(configFor(std::nullopt));
}

TEST_F(RenderingConfigTest, AnEntryWithExtraKeysIsLoggedAndStillUsed) {
  // These lines were written while the table was loaded, so they have to be checked before the log
  // is cleared. The lines checked further down appear only when the entry is looked up and its
  // names are parsed.
  for (const char* line : {"invalid keys: (colour)", "pinchArray invalid keys: (speed)"}) EXPECT_TRUE(logged(line)) << line;
  log.clear();
  const auto c = configFor(std::string("extra"));
  EXPECT_EQ(c.debugLabel, "Extra");
  EXPECT_EQ(c.pinchConfig.legacyModifierKey, 0x80000u) << "an unknown modifier reads as alt";
  EXPECT_TRUE(logged("Cannot parse modifier key type: `hyper`"));
  EXPECT_EQ(c.rotationConfig.type, QXGestureType::QXGestureTrackpadType);
  EXPECT_TRUE(logged("Cannot parse GestureType: `sideways`"));
  EXPECT_EQ(c.rotationConfig.threshold, 12u);
  EXPECT_EQ(c.penConfig.clockRate, 0) << "no pen entry reads a clock rate of 0";
}

// Each name goes through both parsers, although it is valid for one of them at most. The other one
// logs and falls back, to trackpad for a type and to alt (0x80000) for a modifier; "shift", for
// example, gives trackpad and 0x20000.
TEST_F(RenderingConfigTest, NamesAndTheirFailures) {
  const struct {
    std::optional<std::string> name;
    QXGestureType type;
    std::uint32_t modifier;
    const char* logs;
  } cases[] = {
      {"trackpad", QXGestureType::QXGestureTrackpadType, 0x80000, "Cannot parse modifier key type: `trackpad`"},
      {"legacy", QXGestureType::QXGestureLegacyType, 0x80000, "Cannot parse modifier key type: `legacy`"},
      {"spaceKey", QXGestureType::QXGestureSpaceKeyPanType, 0x80000, "Cannot parse modifier key type: `spaceKey`"},
      {"shift", QXGestureType::QXGestureTrackpadType, 0x20000, "Cannot parse GestureType: `shift`"},
      {"control", QXGestureType::QXGestureTrackpadType, 0x40000, "Cannot parse GestureType: `control`"},
      {"command", QXGestureType::QXGestureTrackpadType, 0x100000, "Cannot parse GestureType: `command`"},
      {std::nullopt, QXGestureType::QXGestureTrackpadType, 0x80000, "value is nil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("nil"));
    log.clear();
    EXPECT_EQ(QXGestureTypeFromString(c.name, log.sink()), c.type);
    EXPECT_EQ(QXModifierKeyFromString(c.name, log.sink()), c.modifier);
    EXPECT_TRUE(logged(c.logs));
  }
  EXPECT_EQ(QXStringFromGestureType(QXGestureType::QXGestureSpaceKeyPanType), "spaceKey");
  // The value 3 lies outside the named types and must still give a printable string.
  EXPECT_EQ(QXStringFromGestureType(static_cast<QXGestureType>(3)), "[unknown]");
}

// The check only writes its condition to the log. The type stays as configured, so callers can
// still receive a pinch of the space key type.
TEST_F(RenderingConfigTest, APinchOfTheSpaceKeyTypeIsFlaggedAndKept) {
  const auto c = QXRenderingConfig::initWithHumanConfigDictionary(
      PlistDictionary{{"pinch", PlistDictionary{{"type", "spaceKey"}}}}, log.sink());
  EXPECT_EQ(c.pinchConfig.type, QXGestureType::QXGestureSpaceKeyPanType);
  EXPECT_TRUE(logged("self.pinchConfig.type != QXGestureSpaceKeyPanType"));
}

// The brief form leaves out fields at their defaults and whole sections that have nothing left to
// say, so rotation is absent. The verbose form brings rotation back with its threshold of 0 and
// lets pan grow from four keys to six.
TEST_F(RenderingConfigTest, TheReverseFormWritesOnlyWhatDiffersUnlessVerbose) {
  const auto c = configFor(std::string("com.example.paint"));
  const PlistDictionary brief = {
      {"debugLabel", "Paint"},
      {"pan", PlistDictionary{{"type", "spaceKey"}, {"frameRate", 60}, {"multiplier", 1.5}, {"silentPanBegin", true}}},
      {"pinch", PlistDictionary{{"type", "legacy"}}},
      {"pen", PlistDictionary{{"clockRate", 90}}},
  };
  EXPECT_EQ(c.humanConfigDictionaryVerbose(false), brief);
  const auto verbose = c.humanConfigDictionaryVerbose(true);
  EXPECT_EQ(verbose.at("rotation"), (PlistDictionary{{"type", "trackpad"}, {"threshold", 0}}));
  EXPECT_EQ(verbose.at("pan").get<PlistDictionary>()->size(), 6u);
  // A default configuration differs in nothing, so only its label remains.
  EXPECT_EQ(QXRenderingConfig::defaultRenderingConfig().humanConfigDictionaryVerbose(false),
            (PlistDictionary{{"debugLabel", "Default"}}));
}

// Only pan and pinch switch to the legacy type; rotation stays with the trackpad.
TEST_F(RenderingConfigTest, TheLegacyConfiguration) {
  const auto c = QXRenderingConfig::legacyRenderingConfig();
  EXPECT_EQ(c.debugLabel, "Legacy");
  EXPECT_EQ(c.panConfig.type, QXGestureType::QXGestureLegacyType);
  EXPECT_EQ(c.pinchConfig.type, QXGestureType::QXGestureLegacyType);
  EXPECT_EQ(c.rotationConfig.type, QXGestureType::QXGestureTrackpadType);
}

// A file that cannot be read is no hard failure: the caller gets an empty table, in which no id is
// found, and the path appears in the log.
TEST_F(RenderingConfigTest, AMissingFileLogsAndGivesAnEmptyTable) {
  log.clear();
  EXPECT_TRUE(QXRenderingConfig::loadAppsConfig("/nonexistent/defaults.plist", log.sink()).empty());
  EXPECT_TRUE(logged("Failed to load /nonexistent/defaults.plist"));
}

// How a test (or a packager) hands the program a table of its own.
TEST_F(RenderingConfigTest, TheTableIsReadFromTheConfiguredResourcesFolder) {
  ::setenv("SORVIK_RESOURCES", "/opt/elsewhere", 1);
  // The path is only put together here; nothing checks that the folder exists.
  EXPECT_EQ(QXRenderingConfig::defaultsResourcePath(), "/opt/elsewhere/QXRenderingConfigDefaults.plist");
  ::unsetenv("SORVIK_RESOURCES");
  // The variable belongs to the whole process, so it is removed before this check and before other
  // tests ask for the path. Without it, the path must lead to a real file.
  EXPECT_TRUE(std::filesystem::exists(QXRenderingConfig::defaultsResourcePath()));
}

TEST_F(RenderingConfigTest, TheShippedResourceValidatesAndNamesTheLinuxPrograms) {
  // Lines from loading the fixture table would otherwise count against the shipped one.
  log.clear();
  const auto shipped = QXRenderingConfig::loadAppsConfig(QXRenderingConfig::defaultsResourcePath(), log.sink());
  // This has to come before the lookups, as a successful lookup writes a line of its own.
  EXPECT_TRUE(log.lines().empty()) << (log.lines().empty() ? "" : log.lines().front().message);
  for (const char* id : {"org.kde.krita", "gimp", "org.inkscape.Inkscape", "org.mypaint.MyPaint"}) {
    SCOPED_TRACE(id);
    const auto c = QXRenderingConfig::renderingConfigForAppWithBundleIndentifier(std::string(id), shipped, log.sink());
    EXPECT_NE(c.debugLabel, "Default");
  }
  // The table the program uses on its own must have as many entries as the one loaded here by
  // path.
  EXPECT_EQ(QXRenderingConfig::allAppsConfig().size(), shipped.size());
}

}  // namespace
}  // namespace app::event_rendering
