#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "tessa_identity/app_info.h"

namespace sorvik_net::handshake::legacy::test {

// The application identity of a bundle at the version the records carry.
inline tessa_identity::AppInfo app(std::string_view bundle_id = "com.tessa-hq.TessaronDrennor") {
  auto info = tessa_identity::AppInfo::from_bundle_id_str(bundle_id, "2.1.0", "210");
  EXPECT_TRUE(info.has_value()) << bundle_id;
  return *info;
}

}  // namespace sorvik_net::handshake::legacy::test
