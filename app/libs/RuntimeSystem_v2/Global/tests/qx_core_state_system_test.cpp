/*
 * Checks nodes against a real in-memory store: how a key becomes a store keypath, how C++ values
 * are converted in each direction, and what a caller gets when something fails. Several tests pair
 * a node accessor with a raw runtime call on the same keypath, so that an error made alike in
 * getter and setter still shows. Failures mostly appear as a log line with a zero, null or empty
 * result; a null entity throws instead. The log collects for the whole test, so it is cleared
 * between steps whose lines must not mix.
 */
#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system_property.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/node_fixture.h"

namespace app::runtime_system {
namespace {

using test_support::CGPoint;
using test_support::CGRect;
using test_support::CGSize;
using test_support::NodeTest;

// Searches for a part of a line, because many messages end in text from the store that the tests
// do not fix.
bool anyContains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST_F(NodeTest, KeysBecomeSnakeCaseKeypathsUnderThePrefix) {
  // Every ASCII capital becomes an underscore and its small letter, with no special case for runs
  // or for the first letter: "SSID" gives "_s_s_i_d" and "Name" gives "_name". Digits pass
  // unchanged, as in "p2p".
  struct Case {
    const char* prefix;
    const char* key;
    const char* keypath;
  } cases[] = {
      {"screen", "selectedScreenIndex", "screen.selected_screen_index"},
      {"connectivity", "p2pConnectivityEnabled", "connectivity.p2p_connectivity_enabled"},
      {"connectivity", "currentWifiSSID", "connectivity.current_wifi_s_s_i_d"},
      {"user", "Name", "user._name"},
      {"user", "\xC3\x89tat", "user.\xC3\x89tat"},  // only ASCII capitals split
      {"drawing.pressure", "smoothingFactor", "drawing.pressure.smoothing_factor"},
      {"vexa", "setupProgress", "vexa.setup_progress"},
  };
  for (const auto& c : cases) {
    const auto system = QXCoreStateSystem::initWithCore(core, c.prefix, {queue, log.sink()});
    EXPECT_EQ(system->keypathForKey(c.key), c.keypath) << c.prefix << " " << c.key;
  }
}

TEST_F(NodeTest, EachDeclaredTypeRoundTripsOnItsKey) {
  const auto screen = node<test_support::ScreenNode>();
  screen->setSelectedScreenIndex(-1);
  std::int32_t raw = 0;
  // Reading past the node proves that the value lies under the expected keypath; the getter alone
  // would also agree with a setter that used a wrong one.
  ASSERT_EQ(sorvik_runtime_get_i32(core->runtime(), "screen.selected_screen_index", &raw).code, SorvikResultSuccess);
  EXPECT_EQ(raw, -1);
  EXPECT_EQ(screen->selectedScreenIndex(), -1);

  const auto connectivity = node<test_support::ConnectivityNode>();
  connectivity->setOfficeMode(true);
  EXPECT_TRUE(connectivity->officeMode());
  // Too large for a signed 16-bit number, so a narrower conversion on the way would be seen.
  connectivity->setTcpPort(44556);
  EXPECT_EQ(connectivity->tcpPort(), 44556u);

  const auto user = node<test_support::UserNode>();
  user->setName(std::string("Ada"));
  EXPECT_EQ(user->name(), "Ada");

  const auto orivane = node<test_support::OrivaneNode>();
  const CGRect frame{{10, 20}, {300, 200}};
  orivane->setSelectedFrame(frame);
  EXPECT_EQ(orivane->selectedFrame(), frame);
  orivane->setClientSize(CGSize{1024, 768});
  EXPECT_EQ(orivane->clientSize(), (CGSize{1024, 768}));

  const auto pressure = node<test_support::PressureNode>();
  pressure->setSmoothingFactor(0.25f);
  // 0.25 has an exact binary form, so an exact comparison is sound.
  EXPECT_EQ(pressure->smoothingFactor(), 0.25f);

  // Covers the whole test, as the log has not been cleared since it began.
  EXPECT_FALSE(anyContains(log.messages(), "Error")) << "no failure expected";
}

TEST_F(NodeTest, IntegersKeepTheirLow32BitsAndNarrowOnRead) {
  const auto wide = node<test_support::ScreenWideNode>();
  // 4294967296 is 2^32, whose low 32 bits are all zero, so 0 is stored.
  wide->setSelectedScreenIndex(std::int64_t{4294967296});
  // Starts at a value that is neither the input nor the expected result, so that 0 has to come
  // from the read.
  std::int32_t raw = -7;
  ASSERT_EQ(sorvik_runtime_get_i32(core->runtime(), "screen.selected_screen_index", &raw).code, SorvikResultSuccess);
  EXPECT_EQ(raw, 0);
  wide->setSelectedScreenIndex(-2);
  // The 32 stored bits are 0xFFFFFFFE; without sign extension they would read as 4294967294.
  EXPECT_EQ(wide->selectedScreenIndex(), -2) << "sign-extended";

  // 300 is 256 + 44, so the 8-bit node reads 44. The 32-bit node then reads 300, which shows that
  // narrowing happens on the read and leaves the stored value alone.
  ASSERT_EQ(sorvik_runtime_set_u32(core->runtime(), "connectivity.tcp_port", 300).code, SorvikResultSuccess);
  EXPECT_EQ(node<test_support::ConnectivityNarrowNode>()->tcpPort(), 44);
  EXPECT_EQ(node<test_support::ConnectivityNode>()->tcpPort(), 300u);
}

TEST_F(NodeTest, DoubleAndPointKeysLogAndYieldZero) {
  const auto vexa = node<test_support::VexaNode>();
  // Stored with the raw call so that the key holds something other than zero; the 0.0 read next is
  // then the failure result and not the stored value.
  ASSERT_EQ(sorvik_runtime_set_f32(core->runtime(), "vexa.max_refresh_rate", 120.0f).code, SorvikResultSuccess);
  EXPECT_EQ(vexa->maxRefreshRate(), 0.0);
  auto lines = log.messages();
  EXPECT_TRUE(anyContains(lines, "ERROR: CGFloat/double is not supported by StateSync at this time"));
  EXPECT_TRUE(anyContains(lines, "No StateSync type for the encoding double"));
  EXPECT_TRUE(anyContains(lines, "Unexpected struct type - no getter implementation available for"));
  // The getter's lines must be gone before the setter's are checked.
  log.clear();
  vexa->setMaxRefreshRate(60.0);
  lines = log.messages();
  EXPECT_TRUE(anyContains(lines, "Unexpected struct type - no setter implementation available for"));
  EXPECT_EQ(log.count("Error setting vexa.max_refresh_rate: (null)"), 1u);
  float stored = 0;
  // The raw read still finds 120, so the refused write of 60 did not reach the store.
  ASSERT_EQ(sorvik_runtime_get_f32(core->runtime(), "vexa.max_refresh_rate", &stored).code, SorvikResultSuccess);
  EXPECT_EQ(stored, 120.0f) << "nothing written";

  log.clear();
  const auto workspace = node<test_support::WorkspaceNode>();
  EXPECT_EQ(workspace->ringCenterPoint(), (CGPoint{0, 0}));
  lines = log.messages();
  EXPECT_TRUE(anyContains(lines, "No StateSync type for the encoding framework::foundation::CGPoint"));
  // A point takes the same unsupported path as a double but without the extra line about doubles.
  EXPECT_FALSE(anyContains(lines, "ERROR: CGFloat/double")) << "only double is asserted";
  EXPECT_TRUE(anyContains(lines, "Unexpected struct type - no getter implementation available for"));
}

TEST_F(NodeTest, AGetterNamedSetSomethingReadsItsOwnKey) {
  ASSERT_EQ(sorvik_runtime_set_f32(core->runtime(), "vexa.setup_progress", 0.5f).code, SorvikResultSuccess);
  // The accessor name begins with "set", yet it must map to vexa.setup_progress and not be taken
  // for a setter.
  EXPECT_EQ(node<test_support::VexaNode>()->setupProgress(), 0.5f);
}

TEST_F(NodeTest, ANullTextKeepsTheOldValue) {
  const auto user = node<test_support::UserNode>();
  user->setName(std::string("Ada"));
  // An absent text is a failed write, not an empty string: it is logged and "Ada" stays stored.
  user->setName(std::nullopt);
  EXPECT_EQ(user->name(), "Ada");
  EXPECT_TRUE(anyContains(log.messages(), "Error setting user.name: "));
}

TEST_F(NodeTest, EntitiesRoundTripAndANullEntityThrowsWithoutWriting) {
  const auto pressure = node<test_support::PressureNode>();
  const auto before = pressure->customPressureCurve();
  ASSERT_NE(before, nullptr);
  // Kept in a named variable because as_object() returns a pointer, which must not outlive the
  // value it points into.
  auto json = before->coreJSONObject();
  auto object = *json.as_object();
  // Changes one member of the entity read from the store and keeps the rest, so the written curve
  // has the shape the store expects and can be told from the old one.
  object["label"] = "curve/test";
  pressure->setCustomPressureCurve(std::make_shared<test_support::FixtureCurve>(sorvik_utils::json::Value(object)));
  const auto after = pressure->customPressureCurve();
  ASSERT_NE(after, nullptr);
  ASSERT_NE(after->coreJSONObject().as_object(), nullptr);
  EXPECT_EQ(*after->coreJSONObject().as_object()->at("label").as_string(), "curve/test");

  try {
    pressure->setCustomPressureCurve(nullptr);
    // Reached only if the call returns normally, so a missing exception fails the test.
    ADD_FAILURE() << "a null entity must throw";
  } catch (const platform::foundation::NamedException& thrown) {
    EXPECT_EQ(thrown.name(), "InvalidObject");
  }
  // The stored curve still equals the one read before the throw, so nothing was written.
  EXPECT_EQ(pressure->customPressureCurve()->coreJSONObject(), after->coreJSONObject());
}

TEST_F(NodeTest, FailedReadsYieldZeroAndFailedWritesAreLogged) {
  const auto missing = node<test_support::MissingNode>();
  // A failed read gives the type's empty value: null for an entity, false for a flag. The log line
  // is then the only sign that the read failed.
  EXPECT_EQ(missing->noSuchCurve(), nullptr);
  EXPECT_TRUE(anyContains(log.messages(), "Failed to retrieve custom object app::runtime_system::test_support::FixtureCurve "
                                          "for keypath drawing.pressure.no_such_curve: "));
  EXPECT_FALSE(missing->noSuchFlag());
  log.clear();
  missing->setNoSuchFlag(true);
  EXPECT_TRUE(anyContains(log.messages(), "Error setting drawing.pressure.no_such_flag: "));
}

TEST_F(NodeTest, TheKeyValuePathUsesTheStoresOwnType) {
  const auto connectivity = node<test_support::ConnectivityNode>();
  connectivity->setValueForKey(true, "officeMode");
  EXPECT_TRUE(connectivity->officeMode());
  EXPECT_EQ(connectivity->valueForKey("officeMode"), std::optional<QXCoreStateSystem::QXCoreValue>(true));

  // Unlike the typed getters, this path can tell a failed read from a stored zero, since it
  // returns no value at all.
  EXPECT_EQ(connectivity->valueForKey("noSuchKey"), std::nullopt);
  EXPECT_TRUE(anyContains(log.messages(), "Error fetching keypath connectivity.no_such_key: "));

  // The engine types these as unsigned 8-bit, so the key-value path serves them.
  const auto video = QXCoreStateSystem::initWithCore(core, "video", {queue, log.sink()});
  for (const char* key : {"rateControlMode", "preferredCodecMode", "debugOverlayFlags"}) {
    // A 64-bit 1 goes in and an 8-bit 1 comes out. The comparison covers the held type as well as
    // the number, so a result left at 64 bits would fail.
    video->setValueForKey(std::int64_t{1}, key);
    EXPECT_EQ(video->valueForKey(key), std::optional<QXCoreStateSystem::QXCoreValue>(std::uint8_t{1})) << key;
  }
}

TEST_F(NodeTest, ResetAndTheDefaultTest) {
  const auto connectivity = node<test_support::ConnectivityNode>();
  EXPECT_TRUE(connectivity->isPropertyDefault("officeMode"));
  // Flips whatever the default is, so the test does not depend on its value.
  connectivity->setOfficeMode(!connectivity->officeMode());
  EXPECT_FALSE(connectivity->isPropertyDefault("officeMode"));
  connectivity->resetPropertyToDefault("officeMode");
  EXPECT_TRUE(connectivity->isPropertyDefault("officeMode"));

  log.clear();
  // A check that fails answers false, the same as a key that was changed; the log line tells the
  // two apart.
  EXPECT_FALSE(connectivity->isPropertyDefault("noSuchKey"));
  EXPECT_TRUE(anyContains(log.messages(), "Error checking key is default: "));
  connectivity->resetPropertyToDefault("noSuchKey");
  EXPECT_TRUE(anyContains(log.messages(), "Error resetting connectivity.no_such_key to default: "));
}

TEST_F(NodeTest, ThePropertyAdaptorServesOneKeyAsADouble) {
  const auto connectivity = node<test_support::ConnectivityNode>();
  const QXCoreStateSystemProperty port(connectivity, "tcpPort");
  // The adaptor speaks in doubles whatever the key's own type. 44557 is a whole number that a
  // double holds exactly, so it survives the trip to an unsigned key and back.
  port.setFloatValue(44557);
  EXPECT_EQ(connectivity->tcpPort(), 44557u);
  EXPECT_EQ(port.floatValue(), 44557.0);
  port.resetToDefault();
  EXPECT_TRUE(connectivity->isPropertyDefault("tcpPort"));

  const auto pressure = node<test_support::PressureNode>();
  const QXCoreStateSystemProperty factor(pressure, "smoothingFactor");
  // 0.75 is exact as both double and float, so narrowing it to the float key loses nothing.
  factor.setFloatValue(0.75);
  EXPECT_EQ(pressure->smoothingFactor(), 0.75f);
}

}  // namespace
}  // namespace app::runtime_system
