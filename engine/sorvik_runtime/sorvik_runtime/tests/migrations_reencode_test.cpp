// The re-encoding of the stored application profiles: every value rewritten in the current form,
// values that do not decode left exactly as stored, the new custom defaults of the listed
// applications (update in place, or the whole resource profile inserted), and the v7 list.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app_profile_test_support.h"
#include "json_test_support.h"
#include "node_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/migrations.h"
#include "sorvik_runtime/sorvik_runtime/store/resources.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles.h"

namespace sorvik_runtime::store {
namespace {

namespace app_profiles = workspace::app_profiles;
using app_profiles::AppProfile;
using app_profiles::ProfileRepo;
using app_profiles::model::v3::AppProfileContainer;
using app_profiles::model::v3::AppShortcut;
using migrations::AppDefaultProfile;
using migrations::AppWithNewCustomDefaults;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using P = node::StorageKind;

// These two keys each hold a single AppProfile, whereas kMac and kWin hold a ProfileRepo, a map
// from identifier to profile. Tests must pick the matching model when they decode or build a
// value.
constexpr std::string_view kDefaultWin = "workspace.app_profile_repository.default_win_profile";
constexpr std::string_view kDefaultMac = "workspace.app_profile_repository.default_mac_profile";
using testing::kMac;
using testing::kWin;

// Stored in an older form: members missing, read with their defaults.
constexpr std::string_view kOldProfile = R"({"sidebar_shortcuts":[{"label":"Undo","keys":[["⌘","z"]]}]})";
// A profile the current model refuses (a member of the wrong type) and whose bytes must survive.
// The reader's message may quote the offending member; the rest of the bytes is never logged.
constexpr std::string_view kDamagedProfile =
    R"({"custom_quick_keys":[{"label":"SECRET-LOOKING-TEXT","keys":[]}],"one_finger_tap_enabled":5})";

// Gives the text expected after re-encoding by decoding and encoding once more, so the tests need
// no literal that lists the members. The input has to be one that the current model accepts.
std::string current_form(std::string_view stored) { return testing::encode(testing::decode_ok<AppProfile>(stored)); }
std::string current_repo_form(std::string_view stored) { return testing::encode(testing::decode_ok<ProfileRepo>(stored)); }

// Decodes the stored map afresh, so a test sees what was written and not an object in memory. An
// unknown id records a failure and yields a default profile, which avoids dereferencing end().
AppProfile stored_profile(const node::StateStore& store, std::string_view repo_key, const std::string& id) {
  auto repo = testing::decode_ok<ProfileRepo>(testing::raw(store, repo_key, P::Persistent));
  auto it = repo.profiles.find(id);
  EXPECT_NE(it, repo.profiles.end()) << id;
  return it == repo.profiles.end() ? AppProfile{} : it->second;
}

// Seeds the four keys with values that decode but lack members of the current form, so a rewrite
// shows up as a change of text. Cases then damage or remove one key and use the rest as a control.
void store_all_four(const node::StateStore& store) {
  testing::set_raw(store, kDefaultWin, kOldProfile, P::Persistent);
  testing::set_raw(store, kDefaultMac, "{}", P::Persistent);
  // Wraps the old profile as the value of "app.one", giving
  // {"app.one":{"sidebar_shortcuts":[...]}}.
  testing::set_raw(store, kMac, std::string(R"({"app.one":)") + std::string(kOldProfile) + "}", P::Persistent);
  testing::set_raw(store, kWin, R"({"editor.exe":{}})", P::Persistent);
}

TEST(ReEncodeAppProfiles, EmptyListRewritesEveryValueInTheCurrentFormSilently) {
  auto store = testing::memory_store();
  store_all_four(store);
  // Started after the seeding, so it records what the re-encoding logs and nothing from the setup.
  ScopedCapture capture(Level::Trace);
  migrations::re_encode_app_profiles_with_compat_changes(store, {});

  EXPECT_EQ(testing::raw(store, kDefaultWin, P::Persistent), current_form(kOldProfile));
  EXPECT_EQ(testing::raw(store, kDefaultMac, P::Persistent), current_form("{}"));
  EXPECT_EQ(testing::raw(store, kMac, P::Persistent),
            current_repo_form(std::string(R"({"app.one":)") + std::string(kOldProfile) + "}"));
  EXPECT_EQ(testing::raw(store, kWin, P::Persistent), current_repo_form(R"({"editor.exe":{}})"));
  // The current form spells out members the old form lacked.
  EXPECT_NE(testing::raw(store, kDefaultMac, P::Persistent).find("apple_pencil_double_tap_enabled"), std::string::npos);
  // The capture is at Trace level, so even a low-level line from a successful run would fail here.
  EXPECT_TRUE(capture.records().empty());
}

// One key absent or damaged: its Error line, the value left as it was, the others re-encoded.
TEST(ReEncodeAppProfiles, AbsentOrUndecodableValuesAreReportedAndKept) {
  struct Case {
    std::string_view key;
    bool damaged;  // false: absent
    std::string error_prefix;
  };
  // Four keys, each once absent and once damaged, make eight cases. The damaged prefixes end after
  // the colon because the reader's detail follows and is not fixed by this test.
  const std::vector<Case> cases = {
      {kDefaultWin, false, "failed to re-encode windows profile default in the StateSync: given keypath is invalid"},
      {kDefaultMac, false, "failed to re-encode mac profile default in the StateSync: given keypath is invalid"},
      {kMac, false, "failed to get mac profiles repo while re-encoding: given keypath is invalid"},
      {kWin, false, "failed to get win profiles repo while re-encoding: given keypath is invalid"},
      {kDefaultWin, true, "failed to re-encode windows profile default in the StateSync: error deserializing data: "},
      {kDefaultMac, true, "failed to re-encode mac profile default in the StateSync: error deserializing data: "},
      {kMac, true, "failed to get mac profiles repo while re-encoding: error deserializing data: "},
      {kWin, true, "failed to get win profiles repo while re-encoding: error deserializing data: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.damaged ? " damaged" : " absent"));
    auto store = testing::memory_store();
    store_all_four(store);
    // Decides the shape of the damaged value: a map needs the bad profile under an identifier, a
    // default key holds it directly.
    const bool is_repo = c.key == kMac || c.key == kWin;
    const std::string damaged =
        is_repo ? std::string(R"({"app.bad":)") + std::string(kDamagedProfile) + "}" : std::string(kDamagedProfile);
    if (c.damaged) {
      // Overwrites the good value that store_all_four put there, so the other three keys stay
      // readable.
      testing::set_raw(store, c.key, damaged, P::Persistent);
    } else {
      ASSERT_TRUE(store.inner()->remove_key_raw(c.key, P::Persistent).has_value());
    }
    ScopedCapture capture(Level::Trace);
    migrations::re_encode_app_profiles_with_compat_changes(store, {});

    const auto errors = testing::messages_at(capture, Level::Error);
    // One error in total also shows that the three intact keys were handled without complaint. It
    // is fatal because errors[0] is read next.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with(c.error_prefix)) << errors[0];
    // The damaged profile carries this marker in a quick key label, while the member of the wrong
    // type is a different one, so the marker has no reason to appear in the reader's message.
    EXPECT_EQ(errors[0].find("SECRET-LOOKING-TEXT"), std::string::npos) << "stored bytes were logged";
    if (c.damaged) {
      EXPECT_EQ(testing::raw(store, c.key, P::Persistent), damaged);
      // Comparing the whole list shows that the kept value is reported once and that the intact
      // keys give no warning.
      EXPECT_EQ(testing::messages_at(capture, Level::Warn),
                std::vector<std::string>{fmt::format("{} kept as stored ({} bytes): it does not decode as the current model",
                                                     c.key, damaged.size())});
    } else {
      // An absent key must not come into being with default content as a side effect of the
      // re-encoding.
      EXPECT_FALSE(store.inner()->contains_key(c.key, P::Persistent));
      EXPECT_TRUE(testing::messages_at(capture, Level::Warn).empty());
    }
    for (auto other : {kDefaultWin, kDefaultMac, kWin}) {
      if (other == c.key) continue;
      const auto text = testing::raw(store, other, P::Persistent);
      // None of the seeded values contains this member, so finding it proves that the value was
      // written again in the current form even though another key failed.
      EXPECT_NE(text.find("apple_pencil_squeeze_action"), std::string::npos) << other << " not re-encoded: " << text;
    }
  }
}

class ReEncodeWithV7List : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_resources("migrations/resources"); }
  // Other tests in this process rely on the shipped resources, so the override must end with each
  // test.
  void TearDown() override { testing::use_shipped_resources(); }
};

// The stored Photoshop and Illustrator profiles get the double-tap members only; Clip Studio
// Paint, which has no stored profile, gets its whole resource profile.
TEST_F(ReEncodeWithV7List, UpdatesStoredProfilesAndInsertsMissingOnes) {
  auto store = testing::memory_store();
  AppProfile photoshop;
  photoshop.sidebar_shortcuts = {AppShortcut{"Mine", {{"⌥", "m"}}}};
  photoshop.one_finger_tap_enabled = false;
  // The stored members start out different from the resource so that each copy is visible: the
  // flag goes from false to true, shortcut 1 from unset to "Brush", and shortcut 2 from "Old" to
  // unset.
  photoshop.apple_pencil_double_tap_enabled = false;
  photoshop.apple_pencil_double_tap_shortcut_2 = AppShortcut{"Old", {{"o"}}};
  ProfileRepo mac;
  mac.set_profile_for_identifier("com.adobe.Photoshop", photoshop);
  mac.set_profile_for_identifier("com.adobe.illustrator", AppProfile{});
  // A control: the same profile under an identifier that is not in the v7 list has to come back
  // equal at the end of the test.
  mac.set_profile_for_identifier("org.other.app", photoshop);
  testing::set_raw(store, kMac, testing::encode(mac), P::Persistent);

  ScopedCapture capture(Level::Trace);
  migrations::re_encode_app_profiles_with_compat_changes(store, migrations::v7::apps_with_new_custom_defaults());

  // Starts from the stored profile, so the user's "Mine" shortcut and the disabled one-finger tap
  // are part of what must survive the update.
  auto expected_ps = photoshop;
  expected_ps.apple_pencil_double_tap_enabled = true;
  expected_ps.apple_pencil_double_tap_shortcut_1 = AppShortcut{"Brush", {{"b"}}};
  expected_ps.apple_pencil_double_tap_shortcut_2.reset();  // absent in the resource: absent here
  EXPECT_EQ(stored_profile(store, kMac, "com.adobe.Photoshop"), expected_ps);

  // The stored Illustrator profile was a default one, so the three double-tap members are the full
  // difference expected.
  AppProfile expected_ai;
  expected_ai.apple_pencil_double_tap_enabled = true;
  expected_ai.apple_pencil_double_tap_shortcut_1 = AppShortcut{"Selection", {{"v"}}};
  expected_ai.apple_pencil_double_tap_shortcut_2 = AppShortcut{"Pen", {{"p"}}};
  EXPECT_EQ(stored_profile(store, kMac, "com.adobe.illustrator"), expected_ai);
  // Aliases are not looked up and not inserted.
  auto repo = testing::decode_ok<ProfileRepo>(testing::raw(store, kMac, P::Persistent));
  EXPECT_FALSE(repo.profiles.contains("com.adobe.illustrator.alias"));

  // The inserted profile is checked against the resource file itself, members outside the double
  // tap included, because an insertion takes over the whole profile.
  auto csp = resources::load_defaults<AppProfileContainer>("TRAppProfile.mac.ClipStudioPaint.json");
  ASSERT_TRUE(csp.has_value());
  EXPECT_EQ(stored_profile(store, kMac, "jp.co.celsys.CLIPSTUDIOPAINT"), csp->profile);
  EXPECT_EQ(stored_profile(store, kMac, "org.other.app"), photoshop);

  // A single line, for Clip Studio Paint: it is the one listed application without a stored
  // profile.
  EXPECT_EQ(testing::messages_at(capture, Level::Warn),
            std::vector<std::string>{"failed to find profile to be updated in the StateSync, it will be inserted"});
  // The order follows the v7 list, where Illustrator comes before Photoshop. Clip Studio Paint
  // adds no line here because it is inserted, not updated.
  EXPECT_EQ(testing::messages_at(capture, Level::Info),
            (std::vector<std::string>{"adding new custom defaults to com.adobe.illustrator",
                                      "adding new custom defaults to com.adobe.Photoshop"}));
  // The three other keys are absent: one Error line each, nothing else.
  EXPECT_EQ(testing::messages_at(capture, Level::Error).size(), 3u);
}

// No mac map to update: one Warn line per listed file; a damaged map keeps its bytes.
TEST_F(ReEncodeWithV7List, WithoutAMacMapEveryEntryIsSkipped) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "absent");
    auto store = testing::memory_store();
    // The text is valid JSON, but the profile is an array where an object belongs, so the map does
    // not decode. It is 31 bytes long, the number the warning below must show.
    const std::string bytes = R"({"com.adobe.Photoshop":[1,2,3]})";
    if (damaged) testing::set_raw(store, kMac, bytes, P::Persistent);
    ScopedCapture capture(Level::Trace);
    migrations::re_encode_app_profiles_with_compat_changes(store, migrations::v7::apps_with_new_custom_defaults());

    // Built in the order of logging: the re-encoding reports the damaged map first, then each
    // listed file is skipped in list order. That makes three lines for an absent map and four for
    // a damaged one.
    std::vector<std::string> warns;
    if (damaged) warns.push_back(fmt::format("{} kept as stored (31 bytes): it does not decode as the current model", kMac));
    for (const auto* file : {"TRAppProfile.mac.ClipStudioPaint.json", "TRAppProfile.mac.Illustrator.json",
                             "TRAppProfile.mac.Photoshop.json"}) {
      warns.push_back(fmt::format("{} has new custom defaults but we couldn't get the mac profiles to update them", file));
    }
    EXPECT_EQ(testing::messages_at(capture, Level::Warn), warns);
    // Skipping an entry must not create a map either: an absent key stays absent although the
    // resource profiles could have been inserted.
    EXPECT_EQ(testing::raw(store, kMac, P::Persistent), damaged ? bytes : "<absent>");
  }
}

// A resource profile that is missing or broken is logged; the other entries still apply.
TEST(ReEncodeAppProfiles, UnreadableResourceProfilesAreSkipped) {
  // This test has no fixture to restore the resources, so it switches back itself right after the
  // migration, ahead of the ASSERT below that could leave the function early.
  testing::use_resources("migrations/resources_broken");
  auto store = testing::memory_store();
  // An empty map is present and readable, so entries reach the step that loads their resource
  // profile instead of being skipped for want of a map.
  testing::set_raw(store, kMac, "{}", P::Persistent);
  ScopedCapture capture(Level::Trace);
  migrations::re_encode_app_profiles_with_compat_changes(store, migrations::v7::apps_with_new_custom_defaults());
  testing::use_shipped_resources();

  std::vector<std::string> update_errors;
  for (const auto& m : testing::messages_at(capture, Level::Error)) {
    // The two defaults and the Windows map are absent from this store and log Error lines of their
    // own; the filter leaves just those about listed applications.
    if (m.starts_with("failed to update app")) update_errors.push_back(m);
  }
  ASSERT_EQ(update_errors.size(), 2u);
  // The failures come in list order: the first file does not exist, the second exists but ends
  // before its JSON is complete.
  EXPECT_EQ(update_errors[0],
            "failed to update app with new custom defaults in TRAppProfile.mac.ClipStudioPaint.json: IO error: No such "
            "file or directory (os error 2)");
  EXPECT_TRUE(update_errors[1].starts_with(
      "failed to update app with new custom defaults in TRAppProfile.mac.Illustrator.json: IO error: EOF while parsing"))
      << update_errors[1];
  auto repo = testing::decode_ok<ProfileRepo>(testing::raw(store, kMac, P::Persistent));
  // Photoshop is third in the list, so its insertion shows that the two failures before it did not
  // stop the loop and left no partial entries behind.
  EXPECT_EQ(repo.profiles.size(), 1u);
  EXPECT_TRUE(repo.profiles.contains("com.adobe.Photoshop"));
}

// Windows entries go to the Windows map; the platform is the text after the first point.
std::vector<std::string> g_updated;
// A list entry holds a plain function pointer, which cannot carry captured state, so the calls are
// recorded in a global. The label of the resource's first sidebar shortcut tells which defaults
// were passed in, with an empty string if there is none.
void record_update(AppDefaultProfile defaults, AppProfile& stored) {
  g_updated.push_back(defaults.profile.sidebar_shortcuts.empty() ? "" : defaults.profile.sidebar_shortcuts[0].label);
  stored.two_finger_tap_enabled = false;
}

TEST(ReEncodeAppProfiles, PlatformComesFromTheFileName) {
  testing::use_resources("app_profile_presets");
  auto store = testing::memory_store();
  testing::set_raw(store, kMac, R"({"app.alpha":{}})", P::Persistent);
  testing::set_raw(store, kWin, R"({"editor.exe":{}})", P::Persistent);
  // One entry per platform: the text between the first and second point, "win" or "mac", selects
  // the map. editor.exe is already stored, so the first entry leads to an update and the second to
  // an insertion.
  const std::vector<AppWithNewCustomDefaults> list = {
      {"TRAppProfile.win.Editor.json", &record_update},
      {"TRAppProfile.mac.gamma.json", &record_update},
  };
  // The global outlives a test run, so without this a repeated run in the same process would still
  // hold earlier labels.
  g_updated.clear();
  ScopedCapture capture(Level::Trace);
  migrations::re_encode_app_profiles_with_compat_changes(store, list);
  // record_update changes the profile through its reference; reading it from the store shows that
  // the change was written back.
  EXPECT_FALSE(stored_profile(store, kWin, "editor.exe").two_finger_tap_enabled);
  EXPECT_EQ(g_updated, std::vector<std::string>{"Editor"});
  // gamma's identifier is not stored: inserted whole, the update function not called.
  auto repo = testing::decode_ok<ProfileRepo>(testing::raw(store, kMac, P::Persistent));
  // The two entries are the stored app.alpha and the newly inserted profile.
  EXPECT_EQ(repo.profiles.size(), 2u);

  // Without a Windows map a Windows entry is skipped with its own line.
  auto bare = testing::memory_store();
  ScopedCapture capture2(Level::Warn);
  // first(1) passes the Windows entry alone; with the mac entry included, the missing mac map
  // would add a second warning.
  migrations::re_encode_app_profiles_with_compat_changes(bare, std::span(list).first(1));
  EXPECT_EQ(testing::messages_at(capture2, Level::Warn),
            std::vector<std::string>{
                "TRAppProfile.win.Editor.json has new custom defaults but we couldn't get the win profiles to update them"});
  testing::use_shipped_resources();
}

// A listed name of no known platform is a programming error; the stored maps are not lost.
TEST(ReEncodeAppProfiles, UnknownPlatformStopsWithoutLosingTheMaps) {
  // The names cover an unknown platform, a name with no point at all, and "Mac" with a capital,
  // which shows that the match is case-sensitive.
  for (const std::string_view name : {"TRAppProfile.linux.App.json", "TRAppProfile", "TRAppProfile.Mac.App.json"}) {
    auto store = testing::memory_store();
    store_all_four(store);
    // Taken before the call and still in the old form, so equality afterwards shows that the mac
    // map had not been rewritten when the exception left the function.
    const std::string mac_before = testing::raw(store, kMac, P::Persistent);
    const AppWithNewCustomDefaults bad[] = {{name, &migrations::v7::set_pencil_double_tap_custom_defaults}};
    // A try block is used rather than EXPECT_THROW so that the message can be compared too;
    // reaching ADD_FAILURE means that nothing was thrown.
    try {
      migrations::re_encode_app_profiles_with_compat_changes(store, bad);
      ADD_FAILURE() << name << " was accepted";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "couldn't deduce platform, wrong profile_filename?");
    }
    EXPECT_EQ(testing::raw(store, kMac, P::Persistent), mac_before);
    EXPECT_TRUE(store.inner()->contains_key(kWin, P::Persistent));
  }
}

// The three double-tap members come from the default, whatever they hold; nothing else changes.
TEST(SetPencilDoubleTapCustomDefaults, CopiesTheThreeDoubleTapMembersOnly) {
  AppProfile stored;
  stored.sidebar_shortcuts = {AppShortcut{"Keep", {{"k"}}}};
  // Set to false, together with the "Keep" shortcut, to give the stored profile content outside
  // the double-tap members that an overly broad copy would destroy.
  stored.three_finger_tap_enabled = false;
  stored.apple_pencil_double_tap_enabled = true;
  stored.apple_pencil_double_tap_shortcut_1 = AppShortcut{"Old 1", {{"1"}}};
  // Both shortcuts start with a value, so a default without one must clear them and not merely
  // leave them alone.
  stored.apple_pencil_double_tap_shortcut_2 = AppShortcut{"Old 2", {{"2"}}};

  struct Case {
    bool enabled;
    std::optional<AppShortcut> first, second;
  };
  // The cases are both shortcuts given, none given with the flag off, and the second alone. In the
  // last, "Old 1" has to vanish while "Old 2" becomes "Only 2", so each shortcut is copied
  // independently.
  const std::vector<Case> cases = {
      {true, AppShortcut{"New 1", {{"n"}}}, AppShortcut{"New 2", {{"m"}}}},
      {false, std::nullopt, std::nullopt},
      {true, std::nullopt, AppShortcut{"Only 2", {{"⌘", "2"}}}},
  };
  for (const auto& c : cases) {
    AppDefaultProfile defaults;
    // The default also differs from the stored profile here and in the one-finger tap; if either
    // came through, the comparison at the end would fail.
    defaults.profile.sidebar_shortcuts = {AppShortcut{"Dropped", {{"d"}}}};
    defaults.profile.one_finger_tap_enabled = false;
    defaults.profile.apple_pencil_double_tap_enabled = c.enabled;
    defaults.profile.apple_pencil_double_tap_shortcut_1 = c.first;
    defaults.profile.apple_pencil_double_tap_shortcut_2 = c.second;
    // A fresh copy per case, so that one case's result does not become the next one's starting
    // point.
    auto changed = stored;
    migrations::v7::set_pencil_double_tap_custom_defaults(defaults, changed);

    auto expected = stored;
    expected.apple_pencil_double_tap_enabled = c.enabled;
    expected.apple_pencil_double_tap_shortcut_1 = c.first;
    expected.apple_pencil_double_tap_shortcut_2 = c.second;
    EXPECT_EQ(changed, expected);
  }
}

TEST(V7List, ThreeApplicationsInOrderAndTheirShippedProfilesRead) {
  // Chosen explicitly because this test is about the profiles that ship, not about the reduced
  // resource folders that the other tests use.
  testing::use_shipped_resources();
  const auto list = migrations::v7::apps_with_new_custom_defaults();
  std::vector<std::string> names;
  for (const auto& app : list) {
    names.emplace_back(app.profile_filename);
    EXPECT_EQ(app.update, &migrations::v7::set_pencil_double_tap_custom_defaults);
    auto container = resources::load_defaults<AppProfileContainer>(app.profile_filename);
    // error() may be called only when there is no value, hence the condition inside the message.
    EXPECT_TRUE(container.has_value()) << app.profile_filename << ": " << (container ? "" : container.error().text());
  }
  // Order is part of the check, since the log lines and the order of updates in the tests above
  // follow this list.
  EXPECT_EQ(names, (std::vector<std::string>{"TRAppProfile.mac.ClipStudioPaint.json", "TRAppProfile.mac.Illustrator.json",
                                             "TRAppProfile.mac.Photoshop.json"}));
}

}  // namespace
}  // namespace sorvik_runtime::store
