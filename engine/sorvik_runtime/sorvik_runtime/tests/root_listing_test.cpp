// The main root as a C caller sees it: every key that the property iterator yields, with its JSON
// text (sorvik_runtime_get_json) and its type (sorvik_runtime_get_type, and the iterator's own),
// compared with the golden key listings of the nodes; and the root's synced lists per side,
// compared with literal keypaths in order.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "key_listing_support.h"
#include "node_test_support.h"
#include "sorvik/runtime.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"

namespace sorvik_runtime::store {
namespace {

using node::Origin;
using sorvik_ffi_core::testing::take;
using sorvik_ffi_core::testing::take_string;
using testing::meaningful_lines;

// One key line of a golden listing: keypath | code default | storage | C type | publisher.
struct GoldenKey {
  std::string keypath, json, storage, type;
};

std::vector<std::string> split(const std::string& line, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = line.find(separator, start)) != std::string::npos; start = at + separator.size()) {
    parts.push_back(line.substr(start, at - start));
  }
  parts.push_back(line.substr(start));
  return parts;
}

// The keys a fresh root stores: the listings' keys, without the probes of keypaths that name
// nothing and without the sample entries of the two repositories, which a fresh store lacks.
std::map<std::string, GoldenKey> golden_keys() {
  std::map<std::string, GoldenKey> keys;
  for (const char* fixture : {"key_listing.txt", "keys_workspace_drawing.txt"}) {
    for (const auto& line : meaningful_lines(testing::read_fixture(fixture))) {
      if (line.starts_with("node ") || line.starts_with("synced ")) continue;
      const auto parts = split(line, " | ");
      EXPECT_EQ(parts.size(), 5u) << line;
      if (parts.size() != 5 || parts[1] == "InvalidKeypath") continue;
      if (parts[0].starts_with("vexa.per_display_retina_repo.") || parts[0].starts_with("video.rate_control_storage.")) {
        continue;
      }
      keys[parts[0]] = GoldenKey{parts[0], parts[1], parts[2], parts[3]};
    }
  }
  return keys;
}

// A type record in the listings' words; the record is released.
std::string type_text(SorvikType* type) {
  static const char* const kNames[] = {"", "bool", "f32", "i8", "i32", "u8", "u32", "char", "String"};
  std::string text = "<null>";
  if (type && type->tag == SorvikTypeCustom) text = std::string("Custom(") + (type->name ? type->name : "") + ")";
  else if (type && type->tag <= SorvikTypeString) text = kNames[type->tag];
  else if (type) text = "tag " + std::to_string(type->tag);
  sorvik_runtime_type_free(type);
  return text;
}

TEST(RootListing, TheCFunctionsListEveryKeyAsTheGoldenListings) {
  testing::use_resources("resources_empty");
  auto root = GlobalState::temporary();
  ASSERT_TRUE(root) << root.error().log_text();
  sorvik_runtime_handle* handle = sorvik_runtime_core::ffi::runtime::into_handle(std::move(*root));

  sorvik_runtime_iter* iter = nullptr;
  ASSERT_EQ(take(sorvik_runtime_iter_new(handle, &iter)).code, SorvikResultSuccess);
  std::vector<std::string> order;
  std::map<std::string, GoldenKey> listed;
  std::size_t reserved = 0;
  for (std::size_t step = 0; step < 1000; ++step) {
    SorvikStateSyncEvent* entry = nullptr;
    auto r = take(sorvik_runtime_iter_next(iter, &entry));
    if (r.code == SorvikResultStateSyncError) {  // "__version__" and the default records
      ++reserved;
      continue;
    }
    ASSERT_EQ(r.code, SorvikResultSuccess) << (r.msg ? *r.msg : "");
    if (!entry) break;
    const std::string keypath = entry->keypath;
    const std::string iter_type = type_text(entry->type);
    entry->type = nullptr;
    sorvik_runtime_event_free(entry);

    char* json = nullptr;
    ASSERT_EQ(take(sorvik_runtime_get_json(handle, keypath.c_str(), &json)).code, SorvikResultSuccess) << keypath;
    SorvikType* type = nullptr;
    ASSERT_EQ(take(sorvik_runtime_get_type(handle, keypath.c_str(), &type)).code, SorvikResultSuccess) << keypath;
    listed[keypath] = GoldenKey{keypath, take_string(json), "", type_text(type)};
    EXPECT_EQ(iter_type, listed[keypath].type) << keypath;
    order.push_back(keypath);
  }
  EXPECT_EQ(take(sorvik_runtime_iter_free(iter)).code, SorvikResultSuccess);
  EXPECT_EQ(take(sorvik_runtime_free(handle)).code, SorvikResultSuccess);

  const auto golden = golden_keys();
  ASSERT_EQ(golden.size(), 122u);
  std::size_t persistent = 0;
  for (const auto& [keypath, key] : golden) {
    SCOPED_TRACE(keypath);
    if (key.storage == "persistent") ++persistent;
    auto found = listed.find(keypath);
    if (found == listed.end()) {
      ADD_FAILURE() << "not listed through the C functions";
      continue;
    }
    EXPECT_EQ(found->second.json, key.json);
    EXPECT_EQ(found->second.type, key.type);
  }
  for (const auto& [keypath, key] : listed) EXPECT_TRUE(golden.contains(keypath)) << keypath << " is not in the listings";
  EXPECT_EQ(reserved, persistent + 1) << "the version and one default record per persistent key";

  // The iterator yields the persistent database first: the storage column, seen from C.
  std::size_t first_temporary = order.size();
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (golden.contains(order[i]) && golden.at(order[i]).storage == "temporary") {
      first_temporary = std::min(first_temporary, i);
    } else if (first_temporary < i) {
      ADD_FAILURE() << order[i] << " is listed as persistent, yet comes after the temporary " << order[first_temporary];
    }
  }
}

TEST(RootListing, SyncedListsAreTheGoldenKeypathsInOrder) {
  testing::use_resources("resources_empty");
  auto root = GlobalState::temporary();
  ASSERT_TRUE(root) << root.error().log_text();
  std::map<std::string, std::vector<std::string>> golden;
  std::string side;
  for (const auto& line : meaningful_lines(testing::read_fixture("root_synced_keys.txt"))) {
    if (line.starts_with("[")) side = line.substr(1, line.size() - 2);
    else golden[side].push_back(line);
  }
  const std::pair<Origin, const char*> sides[] = {{Origin::Client, "Client"}, {Origin::Server, "Server"}, {Origin::Either, "Either"}};
  const std::map<std::string, std::size_t> sizes{{"Client", 31}, {"Server", 49}, {"Either", 80}};
  for (const auto& [origin, name] : sides) {
    SCOPED_TRACE(name);
    EXPECT_EQ(golden[name].size(), sizes.at(name));
    EXPECT_EQ(root->synced_keys(origin), golden[name]);
  }
}

}  // namespace
}  // namespace sorvik_runtime::store
