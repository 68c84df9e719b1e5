// The bytes of the main store file: the whole file that a fresh root writes, compared byte for
// byte with a fixture (no resource files, a fixed identity: 135 members, the version and every
// persistent key with its default record), and the temporary keys, which by name never reach the
// file or its backup.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "key_listing_support.h"
#include "main_store_files.h"
#include "node_test_support.h"
#include "sorvik/runtime.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_runtime/sorvik_statesync_utils/paths.h"
#include "tessa_identity/global_identity.h"

namespace sorvik_runtime::store {
namespace {

using kv_db::testing::read_bytes;
using node::Origin;
using node::StorageKind;
using sorvik_ffi_core::testing::take;
using sorvik_ffi_core::testing::take_string;

class GlobalStateFileBytes : public testing::MainStoreFiles {
 protected:
  void SetUp() override {
    MainStoreFiles::SetUp();
    // Defaults follow the process's identity; each test runs in a process of its own.
    ASSERT_TRUE(tessa_identity::set_global_identity(tessa_identity::AppIdentity::TessaronDrennor,
                                                    tessa_identity::BuildVariant::Release));
  }
};

std::set<std::string> member_names(const std::string& file_bytes) {
  auto members = kv_db::KvDb::json_map(file_bytes);
  EXPECT_TRUE(members) << members.error().log_text();
  std::set<std::string> names;
  if (members) {
    for (const auto& [name, value] : *members) names.insert(name);
  }
  return names;
}

TEST_F(GlobalStateFileBytes, AFreshRootWritesTheGoldenFile) {
  auto root = GlobalState::rebuild(info_, Origin::Server);
  ASSERT_TRUE(root) << root.error().text();
  ASSERT_TRUE(root->store.force_flush());
  const std::string golden = testing::read_fixture("global_state_fresh.json");
  ASSERT_EQ(member_names(golden).size(), 135u) << "the fixture holds the exact bytes, without a final line break";
  EXPECT_EQ(read_bytes(file()), golden);
}

TEST_F(GlobalStateFileBytes, NoTemporaryKeyEverReachesTheFile) {
  const auto temporary = testing::meaningful_lines(testing::read_fixture("temporary_keys.txt"));
  ASSERT_EQ(temporary.size(), 55u);
  auto root = GlobalState::load(info_, Origin::Server);
  ASSERT_TRUE(root) << root.error().log_text();
  // The fixture lists every temporary key of the tree, and only those.
  std::set<std::string> stored_temporary;
  for (const auto& pair : root->store.inner()->iter_for_storage(StorageKind::Temporary).collect()) {
    stored_temporary.insert(pair.key);
  }
  EXPECT_EQ(stored_temporary, std::set<std::string>(temporary.begin(), temporary.end()));

  // Written once more from outside, as a peer or the application would.
  sorvik_runtime_handle handle(root->as_ffi_dyn());
  for (const auto& key : temporary) {
    SCOPED_TRACE(key);
    ASSERT_EQ(root->get_storage(key).value(), StorageKind::Temporary);
    char* json = nullptr;
    ASSERT_EQ(take(sorvik_runtime_get_json(&handle, key.c_str(), &json)).code, SorvikResultSuccess);
    const std::string value = take_string(json);
    EXPECT_EQ(take(sorvik_runtime_set_json(&handle, key.c_str(), value.c_str())).code, SorvikResultSuccess);
  }
  ASSERT_TRUE(root->store.force_flush());
  ASSERT_TRUE(root->save_as_json(info_.identity.app_identity, Origin::Server));

  for (const auto& written : {file(), sorvik_statesync_utils::backup_filename(file())}) {
    SCOPED_TRACE(written.string());
    const auto names = member_names(read_bytes(written));
    EXPECT_EQ(names.size(), 136u) << "the fresh file's members and the read-back test's";
    for (const auto& key : temporary) {
      EXPECT_FALSE(names.contains(key)) << key;
      EXPECT_FALSE(names.contains("__def__" + key)) << key;
    }
  }
}

}  // namespace
}  // namespace sorvik_runtime::store
