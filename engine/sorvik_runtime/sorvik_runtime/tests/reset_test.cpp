// A non-forced and a forced reset over a populated store, compared with the store dumps they
// must leave: temporary keys back at their defaults, persistent values kept (non-forced) or back
// at their defaults (forced), every "__def__" record rewritten, repository entries kept or gone.
#include <gtest/gtest.h>

#include <chrono>

#include "node_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/accessories_warehouse.h"
#include "sorvik_runtime/sorvik_runtime/store/app_info.h"
#include "sorvik_runtime/sorvik_runtime/store/battery.h"
#include "sorvik_runtime/sorvik_runtime/store/connectivity.h"
#include "sorvik_runtime/sorvik_runtime/store/debug.h"
#include "sorvik_runtime/sorvik_runtime/store/input.h"
#include "sorvik_runtime/sorvik_runtime/store/keyboard.h"
#include "sorvik_runtime/sorvik_runtime/store/orivane.h"
#include "sorvik_runtime/sorvik_runtime/store/screen.h"
#include "sorvik_runtime/sorvik_runtime/store/user.h"
#include "sorvik_runtime/sorvik_runtime/store/vexa.h"
#include "sorvik_runtime/sorvik_runtime/store/video.h"

namespace sorvik_runtime::store {
namespace {

using node::StorageKind;

// The nodes of this package under their root prefixes, over one store.
struct Tree {
  // The nodes are built uninitialised and share the handle's store, so nothing can be assumed
  // about their keys until reset has run once. The prefix strings become the start of the stored
  // keypaths that the dumps are compared on; note that the accessories node's prefix,
  // "accessories_warehouse", differs from its member name.
  explicit Tree(const node::StateStore& s)
      : connectivity(connectivity::Connectivity::new_uninit(s.share(), "connectivity")),
        debug(debug::Debug::new_uninit(s.share(), "debug")),
        vexa(vexa::Vexa::new_uninit(s.share(), "vexa")),
        video(video::Video::new_uninit(s.share(), "video")),
        keyboard(keyboard::Keyboard::new_uninit(s.share(), "keyboard")),
        app_info(app_info::AppInfo::new_uninit(s.share(), "app_info")),
        battery(battery::Battery::new_uninit(s.share(), "battery")),
        input(input::Input::new_uninit(s.share(), "input")),
        user(user::User::new_uninit(s.share(), "user")),
        accessories(accessories_warehouse::AccessoriesWarehouse::new_uninit(s.share(), "accessories_warehouse")),
        screen(screen::Screen::new_uninit(s.share(), "screen")),
        orivane(orivane::Orivane::new_uninit(s.share(), "orivane")) {}

  // Calls the nodes through their common Reset base, in list order, and passes force on unchanged:
  // 0 keeps persistent values, 1 returns them to their defaults. The list is written by hand, so a
  // node added to Tree but not here would keep its populated values and the dumps would differ.
  void reset(std::uint8_t force) {
    for (sorvik_runtime_core::reset::Reset* n : std::initializer_list<sorvik_runtime_core::reset::Reset*>{
             &connectivity, &debug, &vexa, &video, &keyboard, &app_info, &battery, &input, &user, &accessories,
             &screen, &orivane}) {
      n->reset(force);
    }
  }

  // Members are initialised in declaration order whatever the constructor's list says, so keep the
  // two orders alike when adding a node.
  connectivity::Connectivity connectivity;
  debug::Debug debug;
  vexa::Vexa vexa;
  video::Video video;
  keyboard::Keyboard keyboard;
  app_info::AppInfo app_info;
  battery::Battery battery;
  input::Input input;
  user::User user;
  accessories_warehouse::AccessoriesWarehouse accessories;
  screen::Screen screen;
  orivane::Orivane orivane;
};

// A store after a start-up reset and a session's worth of writes to every node.
void populate(Tree& t, const node::StateStore& store) {
  // A non-forced reset on the still empty store writes the defaults and their "__def__" records
  // first, so the setters below overwrite initialised keys, as they would in a running session.
  t.reset(0);
  t.connectivity.set_connected(true);
  t.connectivity.set_office_mode(true);
  t.connectivity.set_secret(std::string("12-345-6-789"));
  t.connectivity.set_tcp_port(1234);
  t.connectivity.set_current_wifi_ssid(std::string("home"));
  // The address is dereferenced without a check, so the literal must stay parseable. The
  // initialisers go by member order (host name, addresses, service name, timestamp), which is not
  // the order of the JSON form, where the service name comes first.
  t.connectivity.set_last_known_host(connectivity::KnownHost{
      connectivity::HostName{"ipad"}, {*connectivity::SocketAddr::parse("10.0.0.2:44555")}, std::nullopt, 7});
  t.debug.set_dump_vexa_edid(true);
  t.debug.set_cursor_rendering(debug::CursorRendering::Mode2);
  t.vexa.set_teleprompt_mode(true);
  t.vexa.set_test_mode(true);
  t.vexa.set_max_resolution(types::Size{1920, 1080});
  // An ASSERT macro returns from this helper alone, which is why it is void. After a failure here
  // the calling test still goes on to reset and compare a half-filled store, so read the first
  // failure before the dump differences.
  ASSERT_TRUE(t.vexa.per_display_retina_repo.set_retina_enabled_for_size(false, 2732, 2048));
  // This keypath begins with the repository's name but has no dot after it, so it is not one of
  // the repository's entries. An emptying that matched on the bare name would wrongly take it
  // along.
  testing::set_raw(store, "vexa.per_display_retina_repoX", "1", StorageKind::Persistent);
  t.video.set_rate_control_mode(video::RateControl::Regression);
  ASSERT_TRUE(t.video.rate_control_storage.set_rate_for_name("EthernetAndWifi", 2500000));
  // The same neighbour for the video repository: it shares the name's text, yet lies outside the
  // entries under "video.rate_control_storage.".
  testing::set_raw(store, "video.rate_control_storageX", "5", StorageKind::Persistent);
  t.keyboard.set_key_repeat_delay(0.5f);
  t.keyboard.set_layout(keyboard::KeyboardLayout::Iso);
  t.keyboard.set_caps_lock_active(true);
  auto info = tessa_identity::AppInfo::from_bundle_id_str("com.tessaron.drennor", "4.2", "1234");
  ASSERT_TRUE(info.has_value());
  // Set explicitly after parsing, so the stored identity does not depend on what the bundle id
  // maps to.
  info->identity.app_identity = tessa_identity::AppIdentity::TessaronDrennor;
  t.app_info.setup(node::Origin::Server, *info);
  t.battery.set_server_uses_battery(false);
  t.battery.set_client_battery_level(80);
  t.input.set_pan_enabled(false);
  t.user.set_email("a@b");
  // A fixed time, 2024-05-01T12:34:56Z, keeps the dumps the same from run to run; the current time
  // would not.
  const accessories_warehouse::UtcDateTime seen{std::chrono::seconds(1714566896)};
  t.accessories.set_last_known_whats_new_timestamp(seen);
  t.accessories.set_new_items_info({seen, "https://news", "https://shop"});
  t.screen.set_all_screens(screen::AllScreens{{{1, "Main", types::Rect{0, 0, 1512, 982}, 1, false}}});
  t.screen.set_selected_screen_index(0);
  t.screen.set_rotation_enabled(true);
  t.screen.set_current_rotation(90);
  t.orivane.set_screen_identifier(orivane::ScreenIdentifier{"1"});
  t.orivane.set_selected_frame(types::Rect{10, 20, 300, 200});
}

void expect_dump(const node::StateStore& store, StorageKind kind, const std::string& fixture) {
  // The comparison covers the whole text, so the dump gets the final newline that the fixture ends
  // with.
  const std::string actual = testing::dump(store, kind) + "\n";
  EXPECT_EQ(actual, testing::read_fixture(fixture)) << "fixture " << fixture;
}

TEST(Reset, NonForcedKeepsPersistentValuesAndRewritesDefaults) {
  testing::use_resources("resources_empty");
  auto store = testing::memory_store();
  Tree tree(store);
  populate(tree, store);
  // populate has already reset once, but over an empty store. This second reset meets changed
  // values and is the one under test.
  tree.reset(0);
  expect_dump(store, StorageKind::Persistent, "reset_kept_persistent.json");
  expect_dump(store, StorageKind::Temporary, "reset_temporary.json");
}

TEST(Reset, ForcedReturnsEverythingToItsDefaultAndEmptiesTheRepositories) {
  testing::use_resources("resources_empty");
  auto store = testing::memory_store();
  Tree tree(store);
  populate(tree, store);
  tree.reset(1);
  expect_dump(store, StorageKind::Persistent, "reset_forced_persistent.json");
  // This is the same fixture as in the non-forced test: temporary keys must end up identical
  // whatever the force flag, while the persistent dumps have a fixture for each case.
  expect_dump(store, StorageKind::Temporary, "reset_temporary.json");
}

TEST(Reset, AWrittenDefaultRecordEventReachesAnObserverOfEverything) {
  auto store = testing::memory_store();
  auto input = input::Input::new_uninit(store.share(), "input");
  // The empty prefix matches any keypath, including the "__def__" ones, which an observer of
  // "input" would miss. It has to be registered before the reset to see its writes.
  auto all = store.inner()->observe_prefix("");
  input.reset(0);
  std::vector<std::string> keypaths;
  while (auto e = all.try_next()) keypaths.push_back((*e)->keypath);
  // Order matters here as well as content: the default record comes before its value, field by
  // field. The four fields give eight events, and the loop drains them without waiting, so they
  // must already be queued when reset returns.
  EXPECT_EQ(keypaths, (std::vector<std::string>{"__def__input.pan_enabled", "input.pan_enabled",
                                                "__def__input.pinch_enabled", "input.pinch_enabled",
                                                "__def__input.rotation_enabled", "input.rotation_enabled",
                                                "__def__input.tap_enabled", "input.tap_enabled"}));
}

}  // namespace
}  // namespace sorvik_runtime::store
