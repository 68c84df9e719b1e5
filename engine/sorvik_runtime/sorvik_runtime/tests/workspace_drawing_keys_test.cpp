// The golden key listing of the workspace and drawing nodes: every key, nested ones included as
// their parent answers them, with default text, storage, C type and publisher, some keypaths that
// name nothing, and the synced lists per side; compared with a listing transcribed by hand.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "key_listing_support.h"
#include "node_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/drawing.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace.h"

namespace sorvik_runtime::store {
namespace {

using node::Origin;
using node::Publisher;
using node::StorageKind;
using testing::list_key;
using testing::meaningful_lines;

// The keys of `Nested` as the parent `n` answers them below `segment`.
template <typename Nested, typename Node>
void list_nested(std::ostream& out, const Node& n, const std::string& segment) {
  for (const auto& k : Nested::keys()) list_key(out, n, segment + "." + std::string(k.name), k.publisher);
  list_key(out, n, segment + ".__version__", Publisher::None);
}

template <typename Node>
void list_synced(std::ostream& out, const Node& n, const std::string& prefix) {
  for (auto [origin, name] : {std::pair{Origin::Client, "Client"}, {Origin::Server, "Server"}, {Origin::Either, "Either"}}) {
    out << "synced " << prefix << " " << name << ":";
    const auto keys = n.synced_keys(origin);
    for (std::size_t i = 0; i < keys.size(); ++i) out << (i ? ", " : " ") << keys[i];
    out << "\n";
  }
}

template <typename Node>
void list_own(std::ostream& out, const Node& n, const std::string& prefix) {
  out << "node " << prefix << "\n";
  for (const auto& k : Node::keys()) list_key(out, n, std::string(k.name), k.publisher);
  list_key(out, n, "__version__", Publisher::None);
}

TEST(WorkspaceDrawingKeys, MatchTheGoldenListing) {
  testing::use_resources("no_such_resources");
  std::ostringstream out;

  const auto ws = workspace::Workspace::new_uninit(testing::memory_store(), "workspace");
  list_own(out, ws, "workspace");
  list_nested<workspace::recent_apps::RecentAppSystem>(out, ws, "recent_apps");
  list_nested<workspace::app_profiles::AppProfileRepo>(out, ws, "app_profile_repository");
  for (const char* k : {"", "recent_apps", "app_profile_repository", "sidebar_hidden.x", "recent_apps.launch_app_request.path",
                        "app_profile_repository.mac_profiles.app", "Visible"}) {
    list_key(out, ws, k, Publisher::None);
  }
  list_synced(out, ws, "workspace");

  const auto dr = drawing::Drawing::new_uninit(testing::memory_store(), "drawing");
  list_own(out, dr, "drawing");
  list_nested<drawing::PressureSystem>(out, dr, "pressure");
  for (const char* k : {"pressure", "pressure.smoothing_factor.x", "pressures.smoothing_factor"}) {
    list_key(out, dr, k, Publisher::None);
  }
  list_synced(out, dr, "drawing");

  const auto expected = meaningful_lines(testing::read_fixture("keys_workspace_drawing.txt"));
  const auto actual = meaningful_lines(out.str());
  for (std::size_t i = 0; i < std::max(expected.size(), actual.size()); ++i) {
    EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>", i < expected.size() ? expected[i] : "<extra>") << "line " << i;
  }
}

// The nested nodes answer the same questions under their own prefixes, and the node types work
// without a prefix as the roots of their own stores.
TEST(WorkspaceDrawingKeys, NestedPrefixesAndRootNodes) {
  testing::use_resources("no_such_resources");
  const auto ws = workspace::Workspace::new_uninit(testing::memory_store(), "workspace");
  EXPECT_EQ(ws.recent_apps.frame().keypath("launch_app_request"), "workspace.recent_apps.launch_app_request");
  EXPECT_EQ(ws.app_profile_repository.frame().keypath("mac_profiles"), "workspace.app_profile_repository.mac_profiles");
  const auto dr = drawing::Drawing::new_uninit(testing::memory_store(), "drawing");
  EXPECT_EQ(dr.pressure.frame().keypath("smoothing_factor"), "drawing.pressure.smoothing_factor");

  auto store = testing::memory_store();
  const auto root = drawing::Drawing::with_prefix(store.share(), std::nullopt);
  EXPECT_EQ(testing::raw(store, "pressure.smoothing_factor", StorageKind::Persistent), "0.9");
  EXPECT_EQ(testing::raw(store, "__def__stroke_preview_length", StorageKind::Persistent), "0.1");
  EXPECT_EQ(root.synced_keys(Origin::Client).front(), "automatically_switched_to_apple_pencil");
  const auto ws_root = workspace::Workspace::with_prefix(store.share(), std::nullopt);
  EXPECT_EQ(testing::raw(store, "recent_apps.recent_app_repository", StorageKind::Temporary), "[]");
  EXPECT_EQ(ws_root.synced_keys(Origin::Server).back(), "recent_apps.recent_app_repository");
}

}  // namespace
}  // namespace sorvik_runtime::store
