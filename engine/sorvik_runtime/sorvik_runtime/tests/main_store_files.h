// The fixture of the tests of the main root over its store file: the XDG data and config folders
// in a fresh temporary directory, no resource files, and the identity the files are named after.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "node_test_support.h"
#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "tessa_identity/app_info.h"

namespace sorvik_runtime::store::testing {

class MainStoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    use_resources("resources_empty");
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
  }
  std::filesystem::path file(node::Origin side = node::Origin::Server) const {
    return GlobalState::default_path(info_.identity.app_identity, side);
  }

  kv_db::testing::TempDir dir_;
  tessa_identity::AppInfo info_ = *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "2.1", "7");
};

}  // namespace sorvik_runtime::store::testing
