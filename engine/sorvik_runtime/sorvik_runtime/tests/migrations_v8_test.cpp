// The re-keying of the Windows profiles by executable name: the identifier rules, collisions, and
// a map that is absent or does not decode, which must come out of the step exactly as it went in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_profile_test_support.h"
#include "json_test_support.h"
#include "node_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/migrations.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles.h"

namespace sorvik_runtime::store {
namespace {

using workspace::app_profiles::AppProfile;
using workspace::app_profiles::ProfileRepo;
using workspace::app_profiles::model::v3::AppShortcut;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using P = node::StorageKind;

using testing::kWin;

// Puts the given text into the profile as a shortcut label, so a profile still shows which
// identifier it was stored under after its key has changed.
AppProfile labelled(std::string label) {
  AppProfile p;
  p.sidebar_shortcuts = {AppShortcut{std::move(label), {{"z"}}}};
  return p;
}

using testing::ids;

// Each row runs against a fresh store. The new key, the untouched profile and the exact log lines
// are checked together.
TEST(UseExeNamesForWinProfileIds, IdentifiersBecomeLowerCaseExecutableNames) {
  struct Case {
    std::vector<std::string> old_ids;
    std::vector<std::string> new_ids;
    std::vector<std::string> infos;
    std::vector<std::string> warns;
  };
  // The key becomes the last path component in lower case: `C:\Program Files\Vendor\App.EXE` gives
  // `app.exe`. Both slash kinds separate, and É becomes é, so lower-casing is not limited to
  // ASCII. The Lightroom Classic path gives `lightroomclassic` instead of its file name. Where no
  // final name exists, as in `/` or `C:\Apps\..`, the identifier stays and a warning replaces the
  // info line. `already.exe` logs an update although its key does not change.
  const std::vector<Case> cases = {
      {{R"(C:\Program Files\Vendor\App.EXE)"},
       {"app.exe"},
       {R"(updating C:\Program Files\Vendor\App.EXE profile to new id app.exe)"},
       {}},
      {{R"(C:\Program Files\Adobe\Lightroom Classic\Lightroom.exe)"},
       {"lightroomclassic"},
       {R"(updating C:\Program Files\Adobe\Lightroom Classic\Lightroom.exe profile to new id lightroomclassic)"},
       {}},
      {{"D:/Tools/ÉDITEUR.exe"}, {"éditeur.exe"}, {"updating D:/Tools/ÉDITEUR.exe profile to new id éditeur.exe"}, {}},
      {{""}, {""}, {}, {" profile can't be updated to a new id"}},
      // A drive letter is a component: "C:" is the final one.
      {{R"(C:\)"}, {"c:"}, {R"(updating C:\ profile to new id c:)"}, {}},
      {{"/"}, {"/"}, {}, {"/ profile can't be updated to a new id"}},
      {{R"(C:\Apps\..)"}, {R"(C:\Apps\..)"}, {}, {R"(C:\Apps\.. profile can't be updated to a new id)"}},
      {{"already.exe"}, {"already.exe"}, {"updating already.exe profile to new id already.exe"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_ids.front());
    ProfileRepo old_repo;
    for (const auto& id : c.old_ids) old_repo.set_profile_for_identifier(id, labelled(id));
    auto store = testing::memory_store();
    testing::set_raw(store, kWin, testing::encode(old_repo), P::Persistent);
    // Starts after the store is filled, so the exact comparisons below see only what the step
    // logs.
    ScopedCapture capture(Level::Trace);
    migrations::v8::use_exe_names_for_win_profile_ids(store);

    auto repo = testing::decode_ok<ProfileRepo>(testing::raw(store, kWin, P::Persistent));
    EXPECT_EQ(ids(repo), c.new_ids);
    // Looking at the first profile is enough, because each row stores one identifier.
    EXPECT_EQ(repo.profiles.begin()->second, labelled(c.old_ids.front()));
    EXPECT_EQ(testing::messages_at(capture, Level::Info), c.infos);
    EXPECT_EQ(testing::messages_at(capture, Level::Warn), c.warns);
    EXPECT_TRUE(testing::messages_at(capture, Level::Error).empty());
  }
}

// Two paths of the same executable leave one profile under its name; other profiles are kept and
// written in the current form.
TEST(UseExeNamesForWinProfileIds, SameExecutableNameKeepsOneProfile) {
  auto store = testing::memory_store();
  // `App.EXE` and `app.exe` both come out as `app.exe`, so three stored entries become two. The
  // test does not fix which of the two profiles survives.
  testing::set_raw(store, kWin,
                   R"({"C:\\Program Files\\Vendor\\App.EXE":{"sidebar_shortcuts":[]},"C:/Apps/app.exe":{},"other.exe":{}})",
                   P::Persistent);
  migrations::v8::use_exe_names_for_win_profile_ids(store);
  const auto text = testing::raw(store, kWin, P::Persistent);
  auto repo = testing::decode_ok<ProfileRepo>(text);
  EXPECT_EQ(ids(repo), (std::vector<std::string>{"app.exe", "other.exe"}));
  // The input never mentions this field, so finding it shows that the map was encoded again from
  // the model and not merely given new keys.
  EXPECT_NE(text.find("apple_pencil_squeeze_action"), std::string::npos) << text;
}

// Nothing to take: the Error line, and the store as it was.
TEST(UseExeNamesForWinProfileIds, AbsentOrDamagedMapIsLeftAsItWas) {
  struct Case {
    std::string name;
    // No value means the key is never written, which differs from a stored text that fails to
    // decode.
    std::optional<std::string> stored;
    std::string error_prefix;
  };
  // In the second row only `bad.exe` is wrong, with a number in `two_finger_tap_enabled`, yet
  // `good.exe` is not moved either: the map decodes as a whole or not at all. PRIVATE-TEXT marks
  // stored content that must not reach the log.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "failed to get win profiles repo while in v8 migration: given keypath is invalid"},
      {"one damaged profile",
       R"({"C:\\Apps\\bad.exe":{"two_finger_tap_enabled":5},"C:\\Apps\\good.exe":{"custom_quick_keys":[{"label":"PRIVATE-TEXT","keys":[]}]}})",
       "failed to get win profiles repo while in v8 migration: error deserializing data: "},
      {"not an object", R"(["PRIVATE-TEXT"])", "failed to get win profiles repo while in v8 migration: error deserializing data: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = testing::memory_store();
    // A neighbouring entry makes the dump comparison also cover keys the step has no business
    // with.
    testing::set_raw(store, "workspace.app_profile_repository.mac_profiles", "{}", P::Persistent);
    if (c.stored) testing::set_raw(store, kWin, *c.stored, P::Persistent);
    const std::string before = testing::dump(store, P::Persistent);
    ScopedCapture capture(Level::Trace);
    migrations::v8::use_exe_names_for_win_profile_ids(store);

    EXPECT_EQ(testing::dump(store, P::Persistent), before);
    EXPECT_EQ(testing::raw(store, kWin, P::Persistent), c.stored.value_or("<absent>"));
    const auto errors = testing::messages_at(capture, Level::Error);
    // Must be an ASSERT, since the next line indexes the list.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with(c.error_prefix)) << errors[0];
    for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("PRIVATE-TEXT"), std::string::npos) << r.message;
    const auto warns = testing::messages_at(capture, Level::Warn);
    // The warning gives the size and not the content: `["PRIVATE-TEXT"]` is reported as 16 bytes.
    // With nothing stored there is nothing to keep, hence no warning.
    if (c.stored) {
      EXPECT_EQ(warns, std::vector<std::string>{fmt::format(
                           "{} kept as stored ({} bytes): it does not decode as the current model", kWin, c.stored->size())});
    } else {
      EXPECT_TRUE(warns.empty());
    }
  }
}

}  // namespace
}  // namespace sorvik_runtime::store
