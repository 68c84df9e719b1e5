// The main root over an in-memory store: routing of full keypaths to the nodes, the combined
// synced lists and reset, observation, copies, and the version gate with its numbered steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "node_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime_core/runtime.h"
#include "sorvik_utils/log.h"
#include "tessa_identity/global_identity.h"

namespace sorvik_runtime::store {
namespace {

using node::Origin;
using node::StorageKind;
using sorvik_runtime_core::runtime::Runtime;
using testing::raw;
using testing::set_raw;

// Gives each caller a root over a store of its own. The resource folder is chosen first, so that
// it is in place when the root is built.
GlobalState fresh() {
  testing::use_resources("resources_empty");
  auto root = GlobalState::temporary();
  EXPECT_TRUE(root) << root.error().text();
  return std::move(*root);
}

// Keys such as __version__ and the __def__ copies belong to the store itself. No node answers for
// them, so looking them up through the root gives an invalid keypath.
bool is_engine_key(std::string_view key) { return key.starts_with("__"); }

// Takes the events queued so far, in order, and stops at the first empty answer. The observer is
// left empty, so a second call returns just what was written in between.
std::vector<std::string> drain(sorvik_runtime_core::observe::FilteredObserver& observer) {
  std::vector<std::string> keypaths;
  auto events = observer.try_iter();
  while (auto e = events.next()) keypaths.push_back((*e)->keypath);
  return keypaths;
}

// Walks the store's keys and asks the root for each one, so a node that stores a key it cannot
// route back is caught here. In a fresh store each value must also equal its default, byte for
// byte.
TEST(GlobalStateRoot, EveryStoredKeyRoutesBackToItsDefault) {
  sorvik_utils::log::ScopedCapture log;
  GlobalState root = fresh();
  EXPECT_EQ(raw(root.store, "__version__", StorageKind::Persistent), "11");
  std::size_t keys = 0;
  for (const auto& [key, bytes] : root.iter().collect()) {
    if (is_engine_key(key)) continue;
    ++keys;
    auto def = root.get_raw_default(key);
    ASSERT_TRUE(def) << key;
    EXPECT_EQ(bytes, *def) << key;
    EXPECT_TRUE(root.get_type(key)) << key;
    EXPECT_TRUE(root.check_value(key, bytes)) << key;
  }
  // Without a lower bound the loop above would pass on a store that holds nothing.
  EXPECT_GT(keys, 100u);
  // A fresh store is created at version 11 directly, so no migration step may run.
  for (const auto& r : log.records()) EXPECT_EQ(r.message.find("successfully migrated"), std::string::npos);
}

TEST(GlobalStateRoot, UnknownKeypaths) {
  const GlobalState root = fresh();
  // The list covers engine keys, a node without a field, a wrong capital, an unknown node, a
  // trailing dot, a stored default's key and empty text. Matching is exact, so none of them falls
  // back to a near name.
  for (const char* keypath : {"__version__", "__smoke_test__", "drawing", "Drawing.stroke_preview_color",
                              "nosuch.stroke_preview_color", "drawing.", "__def__drawing.stroke_preview_color", ""}) {
    SCOPED_TRACE(keypath);
    EXPECT_TRUE(root.get_raw_default(keypath).error().is_invalid_keypath());
    EXPECT_TRUE(root.get_storage(keypath).error().is_invalid_keypath());
    EXPECT_FALSE(root.get_type(keypath));
  }
  // Nodes can nest: this keypath passes through drawing and then pressure before it reaches the
  // field.
  EXPECT_EQ(*root.get_raw_default("drawing.pressure.smoothing_factor"), "0.9");
  EXPECT_EQ(*root.get_storage("drawing.pressure.last_raw_pressure"), StorageKind::Temporary);
}

TEST(GlobalStateRoot, SyncedListsConcatenateTheNodesInOrder) {
  const GlobalState root = fresh();
  for (Origin side : {Origin::Client, Origin::Server, Origin::Either}) {
    std::vector<std::string> expected;
    // The comparison below is exact, so this order is part of what is tested. The debug node is
    // left out on purpose: its keys are synced for no side, as the check on the "debug." prefix
    // confirms.
    for (const node::NodeBase* n : std::initializer_list<const node::NodeBase*>{
             &root.accessories_warehouse, &root.app_info, &root.battery, &root.connectivity, &root.drawing,
             &root.input, &root.keyboard, &root.vexa, &root.screen, &root.orivane, &root.user, &root.video,
             &root.workspace}) {
      auto own = n->synced_keys(side);
      expected.insert(expected.end(), own.begin(), own.end());
    }
    const auto keys = root.synced_keys(side);
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(std::none_of(keys.begin(), keys.end(), [](const std::string& k) { return k.starts_with("debug."); }));
  }
  const auto either = root.synced_keys(Origin::Either);
  EXPECT_TRUE(either.front().starts_with("accessories_warehouse."));
  EXPECT_TRUE(either.back().starts_with("workspace."));
}

TEST(GlobalStateRoot, SyncedObserverPassesOnlyTheSidesKeys) {
  GlobalState root = fresh();
  // The observers have to exist before the writes, because they report what changes after they
  // were made.
  auto server = root.observe_synced(Origin::Server);
  auto client = root.observe_synced(Origin::Client);
  root.screen.set_current_rotation(90);     // Client
  root.screen.set_rotation_enabled(true);  // Server
  // Debug keys are in no synced list, so nothing this reset writes may show up in either observer.
  root.debug.reset(1);
  EXPECT_EQ(drain(server), std::vector<std::string>{"screen.rotation_enabled"});
  EXPECT_EQ(drain(client), std::vector<std::string>{"screen.current_rotation"});
}

TEST(GlobalStateRoot, ResetKeepsOrRestoresPersistentValues) {
  GlobalState root = fresh();
  root.screen.set_current_rotation(90);
  root.screen.set_selected_screen_index(3);  // temporary
  // Puts a wrong value into the stored copy of the default. The real default is 0, so finding "0"
  // after the reset shows that the copy was written anew.
  set_raw(root.store, "__def__screen.current_rotation", "5", StorageKind::Persistent);
  // Level 0 returns temporary values to their defaults (3 becomes -1) and refreshes the stored
  // defaults, but keeps persistent values such as the 90. Level 1 below resets those as well.
  root.reset(0);
  EXPECT_EQ(root.screen.current_rotation(), 90);
  EXPECT_EQ(root.screen.selected_screen_index(), -1);
  EXPECT_EQ(raw(root.store, "__def__screen.current_rotation", StorageKind::Persistent), "0");
  root.reset(1);
  EXPECT_EQ(root.screen.current_rotation(), 0);
}

TEST(GlobalStateRoot, CaptureInfoWritesTheIndexBeforeTheFrame) {
  GlobalState root = fresh();
  auto all = root.observe();
  root.update_capture_info(2, types::Rect{1, 2, 3, 4});
  EXPECT_EQ(root.screen.selected_screen_index(), 2);
  EXPECT_EQ(root.orivane.selected_frame(), (types::Rect{1, 2, 3, 4}));
  // Events arrive in the order of the writes. With the index first, an observer that reacts to the
  // new frame already finds the matching screen selected.
  EXPECT_EQ(all.try_next().value()->keypath, "screen.selected_screen_index");
  EXPECT_EQ(all.try_next().value()->keypath, "orivane.selected_frame");
}

TEST(GlobalStateRoot, CopiesShareTheStoreAfterTheOriginalIsGone) {
  std::optional<GlobalState> root(fresh());
  // A separate handle to the store, so the test can look at the data without going through either
  // copy.
  const auto keep = root->store.share();
  auto runtime = root->as_ffi_dyn();
  auto boxed = root->clone_box();
  // Destroys the original root. The runtime and the boxed copy must go on working, so neither may
  // refer back to it.
  root.reset();
  auto* copy = runtime->downcast<GlobalState>();
  ASSERT_NE(copy, nullptr);
  copy->screen.set_current_rotation(180);
  // The write made through one copy is seen through the bare handle and, below, through the other
  // copy: all three share one store.
  EXPECT_EQ(raw(keep, "screen.current_rotation", StorageKind::Persistent), "180");
  // The any has to hold exactly a const GlobalState pointer; any_cast throws for another type,
  // even one that differs just in const.
  const auto* again = std::any_cast<const GlobalState*>(boxed->as_any());
  EXPECT_EQ(again->screen.current_rotation(), 180);
}

TEST(GlobalStateRoot, TwoTemporaryRootsAreIndependent) {
  GlobalState one = fresh();
  GlobalState two = fresh();
  one.screen.set_current_rotation(90);
  EXPECT_EQ(two.screen.current_rotation(), 0);
}

// --- the version gate and the numbered steps ---

node::StateStore store_at_version(std::string_view version) {
  // Holds the version and nothing else. It is written raw, past the nodes, so text that is no
  // number can be stored too.
  auto store = node::StateStore::in_memory();
  store.inner()->set_raw_value_for_key("__version__", version, StorageKind::Persistent);
  return store;
}

// For messages whose ending varies, such as the name of a key; log.count is used where the whole
// line is known.
std::size_t count_prefix(const sorvik_utils::log::ScopedCapture& log, std::string_view prefix) {
  const auto records = log.records();
  return std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.message.starts_with(prefix); });
}

TEST(GlobalStateVersions, NewerAndUnreadableVersionsAreRefusedWithoutWriting) {
  for (const char* version : {"12", "\"eleven\""}) {
    SCOPED_TRACE(version);
    auto store = store_at_version(version);
    // from_store takes the store over, so this handle is kept to read the contents after the
    // refusal.
    const auto inner = store.inner();
    auto root = Runtime::from_store<GlobalState>(std::move(store));
    ASSERT_FALSE(root);
    if (std::string_view(version) == "12") {
      EXPECT_EQ(root.error().text(), "can't automatically downgrade a StateSync (12 -> 11)");
    } else {
      EXPECT_TRUE(root.error().data_error());
    }
    // The whole persistent content is compared, for example {"__version__":12}. A refused store
    // must not gain defaults or a changed version.
    EXPECT_EQ(inner->as_encoded(StorageKind::Persistent, false).value(), std::string("{\"__version__\":") + version + "}");
  }
}

TEST(GlobalStateVersions, VersionZeroRunsEveryStep) {
  testing::use_resources("resources_empty");
  sorvik_utils::log::ScopedCapture log;
  auto root = Runtime::from_store<GlobalState>(store_at_version("0"));
  ASSERT_TRUE(root);
  // The step from 0 has nothing to do and says so, yet it still counts as a step: the loop below
  // expects eleven lines, from "v0 to v1" up to "v10 to v11".
  EXPECT_EQ(log.count("skipped migration from unknown StateSync version 0"), 1u);
  for (int i = 0; i < 11; ++i) {
    const std::string line = "successfully migrated sorvik_runtime::store::GlobalState from v" + std::to_string(i) +
                             " to v" + std::to_string(i + 1);
    EXPECT_EQ(log.count(line), 1u) << line;
  }
  EXPECT_EQ(raw(root->store, "__version__", StorageKind::Persistent), "11");
}

TEST(GlobalStateVersions, StepOneFollowsTheIdentity) {
  // Each test runs in its own process, so the identity is set here for this one only.
  ASSERT_TRUE(tessa_identity::set_global_identity(tessa_identity::AppIdentity::VexaDisplay,
                                                  tessa_identity::BuildVariant::Release));
  testing::use_resources("resources_empty");
  // The store holds just its version, so the values checked below come from the steps and from the
  // defaults, not from earlier data.
  auto root = Runtime::from_store<GlobalState>(store_at_version("1"));
  ASSERT_TRUE(root);
  EXPECT_FALSE(root->drawing.stroke_preview_enabled());
  EXPECT_FALSE(root->video.use_color_sync());
  EXPECT_TRUE(root->workspace.vexa_settings_enabled());
  EXPECT_EQ(root->drawing.stroke_preview_color(), "FF00FF");
}

TEST(GlobalStateVersions, RemovalsOfAbsentKeysAreLoggedOrSilentAsTheStepSays) {
  testing::use_resources("resources_empty");
  {
    sorvik_utils::log::ScopedCapture log;
    ASSERT_TRUE(Runtime::from_store<GlobalState>(store_at_version("2")));
    // The key was never stored, so the removing step finds nothing. It logs that and goes on, and
    // the store still opens.
    EXPECT_EQ(log.count("failed to remove debug.gpu_cursor_rendering during migration: InvalidKeypath"), 1u);
  }
  {
    sorvik_utils::log::ScopedCapture log;
    // From version 10 just the last step runs. No line may begin with "failed to remove", whatever
    // key it names, so this step must stay silent about keys that are absent.
    auto store = store_at_version("10");
    set_raw(store, "debug.gpu_cursor_rendering", "true", StorageKind::Persistent);
    ASSERT_TRUE(Runtime::from_store<GlobalState>(std::move(store)));
    EXPECT_EQ(count_prefix(log, "failed to remove"), 0u);
  }
}

}  // namespace
}  // namespace sorvik_runtime::store
