#include "tessa_identity/json.h"

#include <gtest/gtest.h>

namespace tessa_identity {
namespace {

using nlohmann::json;

TEST(IdentityJson, AppInfoRoundTripsWithTheDocumentedShape) {
  const AppInfo info = AppInfo::from_bundle_id_str("com.tessaron.VexaDisplay.dev", "1.0", "7").value();
  const json written = info;
  EXPECT_EQ(written.dump(),
            R"({"build":"7","bundle_id":{"name":"VexaDisplay","organization":"tessaron","qualifier":"com","variant":"dev"},)"
            R"("identity":{"app_identity":"VexaDisplay","build_variant":"Dev"},"platform":"MacOS","version":"1.0"})");
  auto read = decode_app_info(written);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, info);
  EXPECT_EQ(read->bundle_id.to_string(), "com.tessaron.VexaDisplay.dev");
}

TEST(IdentityJson, EveryEnumValueRoundTripsByName) {
  for (AppIdentity id : all_app_identities()) {
    const json j = id;
    EXPECT_EQ(j, std::string(name(id)));
    EXPECT_EQ(decode_app_identity(j).value(), id);
  }
  for (BuildVariant v : all_build_variants()) EXPECT_EQ(decode_build_variant(json(v)).value(), v);
  for (Platform p : all_platforms()) EXPECT_EQ(decode_platform(json(p)).value(), p);
}

TEST(IdentityJson, BundleIdKeepsAbsentAndEmptyVariantsApartAndIsNotNormalised) {
  const BundleID absent("COM", "Other", "x", std::nullopt);
  const BundleID empty("com", "tessaron", "x", "");
  EXPECT_EQ(json(absent)["variant"], nullptr);
  EXPECT_EQ(json(empty)["variant"], "");
  EXPECT_EQ(decode_bundle_id(json(absent)).value().to_string(), "COM.Other.x");
  EXPECT_FALSE(decode_bundle_id(json(absent)).value().variant().has_value());
  EXPECT_EQ(decode_bundle_id(json(empty)).value().variant(), std::optional<std::string>(""));
  EXPECT_FALSE(decode_bundle_id(json::parse(R"({"qualifier":"com","organization":"tessaron","name":"x"})"))->variant().has_value());
}

TEST(IdentityJson, WrongShapesNameWhatWasExpected) {
  struct Case {
    std::string_view what;
    std::string message;
    std::string expected;
  };
  const json five = 5;
  const Case cases[] = {
      {"AppIdentity", decode_app_identity(five).error().message, "invalid type: integer `5`, expected enum AppIdentity"},
      {"BuildVariant", decode_build_variant(json::array()).error().message, "invalid type: sequence, expected enum BuildVariant"},
      {"Platform", decode_platform(json(nullptr)).error().message, "invalid type: null, expected enum Platform"},
      {"TessaIdentity", decode_tessa_identity(json("Dev")).error().message,
       "invalid type: string \"Dev\", expected struct TessaIdentity"},
      {"BundleID", decode_bundle_id(json(true)).error().message, "invalid type: boolean `true`, expected struct BundleID"},
      {"AppInfo", decode_app_info(json::array()).error().message, "invalid type: sequence, expected struct AppInfo"},
      {"unknown name", decode_app_identity(json("Nope")).error().message.substr(0, 45),
       "unknown variant `Nope`, expected one of `Tess"},
      {"missing member", decode_tessa_identity(json::parse(R"({"build_variant":"Dev"})")).error().message,
       "missing field `app_identity`"},
      {"member type", decode_bundle_id(json::parse(R"({"qualifier":1,"organization":"a","name":"b"})")).error().message,
       "invalid type: integer `1`, expected a string"},
      {"variant type", decode_bundle_id(json::parse(R"({"qualifier":"c","organization":"a","name":"b","variant":2})")).error().message,
       "invalid type: integer `2`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected) << c.what;
}

}  // namespace
}  // namespace tessa_identity
