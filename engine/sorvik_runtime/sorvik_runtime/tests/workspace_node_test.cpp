// The workspace node: its flag sets, the identity-dependent defaults, the reset rules with the
// nested nodes, and the engine questions it hands to them.
#include <gtest/gtest.h>

#include "app_profile_test_support.h"
#include "json_test_support.h"
#include "node_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace.h"

namespace sorvik_runtime::store {
namespace {

using node::StorageKind;
using testing::decode_failure;
using testing::decode_ok;
using testing::encode;
using workspace::AccessoryPosition;
using workspace::AccessoryPositionFlags;
using workspace::SidebarAccessMode;
using workspace::SidebarAccessModeFlags;
using workspace::Workspace;

// A flag set is stored as one integer holding the sum of its flags' bits, while Platform is a
// plain enumeration, so the two reject bad numbers with different messages.
TEST(WorkspaceValues, FlagSetsAndPlatform) {
  // The four positions use the bits 2, 4, 8 and 16. Bottom and Left together give 8 + 16 = 24, and
  // all four give 30.
  EXPECT_EQ(encode(AccessoryPositionFlags{AccessoryPosition::Bottom, AccessoryPosition::Left}), "24");
  EXPECT_EQ(decode_ok<AccessoryPositionFlags>("0"), AccessoryPositionFlags{});
  EXPECT_EQ(decode_ok<AccessoryPositionFlags>("30"),
            (AccessoryPositionFlags{AccessoryPosition::Top, AccessoryPosition::Right, AccessoryPosition::Bottom,
                                    AccessoryPosition::Left}));
  // Each of these has a bit outside 30: 1 lies below the lowest flag, 32 above the highest, and
  // 255 sets valid and invalid bits together. One unknown bit is enough to refuse the whole
  // number; it is not masked off.
  for (const char* bad : {"1", "32", "255"}) {
    EXPECT_EQ(decode_failure<AccessoryPositionFlags>(bad),
              std::string("invalid value: integer `") + bad + "`, expected valid bit representation");
  }
  // 256 does not fit in a u8, so it fails on the integer's range, with another message than a u8
  // that has unknown bits.
  EXPECT_EQ(decode_failure<AccessoryPositionFlags>("256"), "invalid value: integer `256`, expected u8");
  // Two flags make 0 to 3 the full range of valid sets, the empty one included; 4 is the first bit
  // with no flag.
  for (int bits = 0; bits <= 3; ++bits) {
    EXPECT_EQ(decode_ok<SidebarAccessModeFlags>(std::to_string(bits)).bits(), bits);
  }
  EXPECT_EQ(decode_failure<SidebarAccessModeFlags>("4"), "invalid value: integer `4`, expected valid bit representation");
  // Platform values do not combine, so 3 is refused here although it would be a valid pair of
  // access modes.
  EXPECT_EQ(decode_ok<workspace::Platform>("2"), workspace::Platform::Windows);
  EXPECT_EQ(decode_failure<workspace::Platform>("3"), "invalid value: integer `3`, expected one of: 0, 1, 2");
}

TEST(WorkspaceNode, DefaultsFollowTheIdentity) {
  // The threadsafe style runs the test binary again for each EXPECT_EXIT instead of only forking,
  // so the child does not depend on threads or locks of the parent process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto n = Workspace::new_uninit(testing::memory_store(), "workspace");
  EXPECT_EQ(n.get_raw_default("sidebar_access_mode").value(), "1");
  EXPECT_EQ(n.get_raw_default("vexa_settings_enabled").value(), "false");
  // A failed EXPECT in the child process would not count in the parent, so the checks are joined
  // into one bool, and the parent judges by the exit code.
  EXPECT_EXIT(testing::under_identity(tessa_identity::AppIdentity::VexaDisplay,
                                      [] {
                                        auto store = testing::memory_store();
                                        auto ws = Workspace::new_uninit(store.share(), "workspace");
                                        // The reset comes before the typed getters are read, so
                                        // the check covers the values a node has after a reset as
                                        // well as the default texts it reports.
                                        ws.reset(0);
                                        return ws.get_raw_default("sidebar_access_mode").value() == "2" &&
                                               ws.get_raw_default("vexa_settings_enabled").value() == "true" &&
                                               ws.sidebar_access_mode() == SidebarAccessModeFlags{SidebarAccessMode::ScreenEdge} &&
                                               ws.vexa_settings_enabled();
                                      }),
              ::testing::ExitedWithCode(0), "");
  // A second identity shows that the Vexa default is not simply true for whatever differs from the
  // test's own identity.
  EXPECT_EXIT(testing::under_identity(tessa_identity::AppIdentity::TessaronDrennor,
                                      [] { return !workspace::vexa_settings_enabled_default(); }),
              ::testing::ExitedWithCode(0), "");
}

TEST(WorkspaceNode, NonForcedResetKeepsStoredValuesForcedResetClearsThem) {
  testing::use_resources("no_such_resources");
  auto store = testing::memory_store();
  auto n = Workspace::new_uninit(store.share(), "workspace");
  n.reset(0);
  // Each value set here differs from its default, otherwise the checks after the resets could not
  // tell a kept value from a restored one. The first three keys are persistent; the others must
  // not outlive a reset.
  n.set_sidebar_hidden(false);
  n.set_has_imported_legacy(true);
  n.set_ring_center_point({3, 4});
  n.set_visible(true);
  n.set_move_zoom_mode_enabled(true);
  n.set_platform(workspace::Platform::Windows);
  n.recent_apps.set_launch_app_request({"/x", 3, std::nullopt});

  // With flag 0 the stored persistent values stay, while the temporary ones go back to their
  // defaults, including the launch request of the nested node.
  n.reset(0);
  EXPECT_FALSE(n.sidebar_hidden());
  EXPECT_TRUE(n.has_imported_legacy());
  EXPECT_EQ(n.ring_center_point(), (types::Point{3, 4}));
  EXPECT_FALSE(n.visible());
  EXPECT_FALSE(n.move_zoom_mode_enabled());
  EXPECT_EQ(n.platform(), workspace::Platform::Mac);
  EXPECT_EQ(n.recent_apps.launch_app_request(), workspace::recent_apps::LaunchAppRequest{});
  // The default record is kept apart from the value: it says "true" although the stored value is
  // still false.
  EXPECT_EQ(testing::raw(store, "__def__workspace.sidebar_hidden", StorageKind::Persistent), "true");

  // With flag 1 the persistent values are dropped too, so the getters return defaults again.
  n.reset(1);
  EXPECT_TRUE(n.sidebar_hidden());
  EXPECT_FALSE(n.has_imported_legacy());
  EXPECT_EQ(n.ring_center_point(), (types::Point{-100, -100}));
  EXPECT_EQ(n.sidebar_position(), AccessoryPositionFlags{AccessoryPosition::Left});
  // Every persistent key, the profile maps included, has its default record; temporary keys none.
  EXPECT_EQ(testing::raw(store, "__def__workspace.app_profile_repository.mac_profiles", StorageKind::Persistent), "{}");
  EXPECT_EQ(testing::raw(store, "__def__workspace.visible", StorageKind::Persistent), "<absent>");
  // This is the key itself, not its default record: after the forced reset it has no stored value
  // at all.
  EXPECT_EQ(testing::raw(store, "workspace.app_profile_repository.default_mac_profile", StorageKind::Persistent),
            "<absent>");
}

TEST(WorkspaceNode, ResetOrderIncludesTheNestedNodesInTheirPlace) {
  testing::use_resources("no_such_resources");
  auto store = testing::memory_store();
  auto n = Workspace::new_uninit(store.share(), "workspace");
  // The observer has to exist before the reset, since the order is read from the events that the
  // reset causes.
  auto observer = n.observe();
  n.reset(0);
  std::vector<std::string> order;
  // The loop takes events until none is waiting. Default records are left out, so the list holds
  // the value keys alone.
  while (auto e = observer.try_next()) {
    if (!(*e)->keypath.starts_with("__def__")) order.push_back((*e)->keypath);
  }
  // The nested keys come between frontmost_app and platform, not at the end. The whole vectors are
  // compared, so a missing key, a repeated event or two swapped resets fails the test.
  const std::vector<std::string> expected = {
      "workspace.visible", "workspace.move_zoom_mode_enabled", "workspace.vexa_settings_enabled",
      "workspace.ring_center_point", "workspace.sidebar_hidden", "workspace.options_keys_hidden",
      "workspace.use_translucent_sidebar", "workspace.sidebar_position", "workspace.options_keys_position",
      "workspace.sidebar_access_mode", "workspace.workspace_pane_selected", "workspace.frontmost_app",
      "workspace.recent_apps.recent_app_repository", "workspace.recent_apps.launch_app_request",
      "workspace.app_profile_repository.default_win_profile", "workspace.app_profile_repository.default_mac_profile",
      "workspace.app_profile_repository.win_profiles", "workspace.app_profile_repository.mac_profiles",
      "workspace.app_profile_repository.win_app_preset_profile_repo",
      "workspace.app_profile_repository.mac_app_preset_profile_repo", "workspace.platform",
      "workspace.has_imported_legacy"};
  EXPECT_EQ(order, expected);
}

TEST(WorkspaceNode, UndecodableStoredFlagsReadAsTheirDefault) {
  auto store = testing::memory_store();
  auto n = Workspace::new_uninit(store.share(), "workspace");
  n.reset(0);
  // The raw write goes round the typed setters, which could not produce these texts: 1 is no
  // position flag and 3 is no platform.
  testing::set_raw(store, "workspace.sidebar_position", "1", StorageKind::Persistent);
  testing::set_raw(store, "workspace.platform", "3", StorageKind::Temporary);
  // The getters have no way to report a bad record, so they answer with the default; check_value
  // is where the error shows.
  EXPECT_EQ(n.sidebar_position(), AccessoryPositionFlags{AccessoryPosition::Left});
  EXPECT_EQ(n.platform(), workspace::Platform::Mac);
  EXPECT_TRUE(n.check_value("sidebar_position", "1").error().is_deserialization());
  // The parent passes a nested keypath on to its child node. The request is valid with its
  // identifier alone, because the other fields may be missing.
  EXPECT_TRUE(n.check_value("recent_apps.launch_app_request", R"({"requestIdentifier":1})").has_value());
  // "recent_apps" names a node and not a value, so the keypath is refused before the text matters.
  EXPECT_TRUE(n.check_value("recent_apps", "1").error().is_invalid_keypath());
}

}  // namespace
}  // namespace sorvik_runtime::store
