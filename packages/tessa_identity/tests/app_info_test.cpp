/*
 * Checks that AppInfo::from_bundle_id_str fills its fields from one identifier text and hands on a
 * refusal.
 */
#include "tessa_identity/app_info.h"

#include <gtest/gtest.h>

namespace tessa_identity {
namespace {

TEST(AppInfo, FromBundleIdTextFillsEveryField) {
  auto info = AppInfo::from_bundle_id_str("COM.Tessa-HQ.TessaronDrennor.beta", "4.2.1", "1234");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->version, "4.2.1");
  EXPECT_EQ(info->build, "1234");
  // Qualifier and organization are lowered; the name keeps its case.
  EXPECT_EQ(info->bundle_id.to_string(), "com.tessa-hq.TessaronDrennor.beta");
  EXPECT_EQ(info->identity, (TessaIdentity{BuildVariant::Beta, AppIdentity::TessaronDrennor}));
  // Not an argument: this call is expected to report MacOS.
  EXPECT_EQ(info->platform, Platform::MacOS);
}

TEST(AppInfo, RefusedBundleIdIsTheError) {
  // Two elements, where three or four are needed.
  auto info = AppInfo::from_bundle_id_str("com.tessaron", "1", "2");
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().message, "Invalid BundleID string, wrong number of elements");
}

}  // namespace
}  // namespace tessa_identity
