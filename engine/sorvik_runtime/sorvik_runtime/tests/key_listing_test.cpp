// The golden key listing: every key of every node with its default text, storage, C type and
// publisher, and the synced lists per side, generated from the node tables and compared with a
// listing written out by hand, key by key, from the documented node tables.
#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "key_listing_support.h"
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

using node::Origin;
using node::Publisher;
using node::StorageKind;
using testing::list_key;
using testing::meaningful_lines;

// Writes one node's block: a header line, the keys in the order of Node::keys(), `__version__`,
// the extra keys the caller names, then one synced line per origin. The golden file is compared by
// position, so changing this order changes the listing. `__version__` and the extra keys are
// passed with Publisher::None, which prints as "-".
template <typename Node>
void list_node(std::ostream& out, std::string prefix, std::initializer_list<std::string_view> repository_keys = {}) {
  const Node n = Node::new_uninit(testing::memory_store(), prefix);
  out << "node " << prefix << "\n";
  for (const auto& k : Node::keys()) list_key(out, n, k.name, k.publisher);
  list_key(out, n, "__version__", Publisher::None);
  for (auto k : repository_keys) list_key(out, n, k, Publisher::None);
  // Only the first element spells out std::pair. The element type is deduced from it, and the
  // other braces convert to that type.
  for (auto [origin, name] : {std::pair{Origin::Client, "Client"}, {Origin::Server, "Server"}, {Origin::Either, "Either"}}) {
    out << "synced " << prefix << " " << name << ":";
    const auto keys = n.synced_keys(origin);
    // The first key follows a space and later ones follow a comma, so two keys print as ": a, b"
    // and an empty list ends at the colon with no trailing space.
    for (std::size_t i = 0; i < keys.size(); ++i) out << (i ? ", " : " ") << keys[i];
    out << "\n";
  }
}

TEST(KeyListing, EveryNodeMatchesTheGoldenListing) {
  testing::use_resources("resources_empty");
  std::ostringstream out;
  list_node<connectivity::Connectivity>(out, "connectivity");
  list_node<debug::Debug>(out, "debug");
  list_node<vexa::Vexa>(out, "vexa", {"per_display_retina_repo.2732x2048", "per_display_retina_repo.anything.else"});
  list_node<video::Video>(out, "video", {"rate_control_storage.EthernetAndWifi", "rate_control_storage.WiFi-home.net",
                                         "rate_control_storage."});
  list_node<keyboard::Keyboard>(out, "keyboard");
  list_node<app_info::AppInfo>(out, "app_info");
  list_node<battery::Battery>(out, "battery");
  list_node<input::Input>(out, "input");
  list_node<user::User>(out, "user");
  list_node<accessories_warehouse::AccessoriesWarehouse>(out, "accessories_warehouse");
  list_node<screen::Screen>(out, "screen");
  list_node<orivane::Orivane>(out, "orivane");

  // Both sides go through the same filter, so the position reported below counts compared lines
  // and not lines of the fixture file.
  const auto expected = meaningful_lines(testing::read_fixture("key_listing.txt"));
  const auto actual = meaningful_lines(out.str());
  // Running to the longer length makes a surplus on either side fail: with 10 expected and 9
  // actual lines, index 9 compares "<missing>" with the tenth expected line. A key dropped in the
  // middle also shifts the lines after it, so the first failure is the one to look at.
  const std::size_t n = std::max(expected.size(), actual.size());
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>", i < expected.size() ? expected[i] : "<extra>")
        << "line " << i + 1 << " of the listing";
  }
}

}  // namespace
}  // namespace sorvik_runtime::store
