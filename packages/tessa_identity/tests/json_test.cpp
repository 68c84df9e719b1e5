/*
 * Pins the JSON form of the identity types from both sides: the exact text written and the value
 * or error message read back. One helper turns a value into text, the other turns a text into the
 * message of its failed read, and the tests compare those strings whole in nearly all cases.
 * Renaming a member, reordering members or rewording an error therefore fails here, even when a
 * round trip would still succeed.
 */
#include "tessa_identity/json.h"

#include <gtest/gtest.h>

namespace tessa_identity {
namespace {

namespace json = sorvik_utils::json;

// Calling `value()` on a failed encode throws, so a test stops there instead of comparing against
// an empty text.
template <typename T>
std::string json_of(const T& value) {
  return json::encode(value).value();
}

// Returns "<read>" when the text decodes after all. A case that should fail then shows up as a
// plain mismatch, and `error()` is not called on a result that holds a value.
template <typename T>
std::string failure(std::string_view text) {
  auto read = json::decode_from<T>(text);
  return read ? std::string("<read>") : read.error().message;
}

TEST(IdentityJson, AppInfoRoundTripsWithTheDocumentedShape) {
  const AppInfo info = AppInfo::from_bundle_id_str("com.tessaron.VexaDisplay.dev", "1.0", "7").value();
  const std::string written = json_of(info);
  // The comparison fixes the member order, alphabetical at both levels, and the lack of white
  // space. The variant appears in two spellings: "dev" as a bundle id component and "Dev" as the
  // enum's name.
  EXPECT_EQ(written,
            R"({"build":"7","bundle_id":{"name":"VexaDisplay","organization":"tessaron","qualifier":"com","variant":"dev"},)"
            R"("identity":{"app_identity":"VexaDisplay","build_variant":"Dev"},"platform":"MacOS","version":"1.0"})");
  auto read = json::decode_from<AppInfo>(written);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(*read, info);
  // Bundle ids that differ in letter case can compare equal, so the text is checked as well as the
  // value.
  EXPECT_EQ(read->bundle_id.to_string(), "com.tessaron.VexaDisplay.dev");
}

TEST(IdentityJson, EveryEnumValueRoundTripsByName) {
  for (AppIdentity id : all_app_identities()) {
    const std::string j = json_of(id);
    // The stored form is the quoted name, not the number, so renaming an enum value changes the
    // stored data.
    EXPECT_EQ(j, "\"" + std::string(name(id)) + "\"");
    EXPECT_EQ(json::decode_from<AppIdentity>(j).value(), id);
  }
  for (BuildVariant v : all_build_variants()) EXPECT_EQ(json::decode_from<BuildVariant>(json_of(v)).value(), v);
  for (Platform p : all_platforms()) EXPECT_EQ(json::decode_from<Platform>(json_of(p)).value(), p);
}

TEST(IdentityJson, BundleIdKeepsAbsentAndEmptyVariantsApartAndIsNotNormalised) {
  const BundleID absent("COM", "Other", "x", std::nullopt);
  const BundleID empty("com", "tessaron", "x", "");
  EXPECT_EQ(json_of(absent), R"({"name":"x","organization":"Other","qualifier":"COM","variant":null})");
  EXPECT_EQ(json_of(empty), R"({"name":"x","organization":"tessaron","qualifier":"com","variant":""})");
  // Reading does no validation of the organization: "Other" comes back as written, upper-case
  // "COM" included.
  EXPECT_EQ(json::decode_from<BundleID>(json_of(absent)).value().to_string(), "COM.Other.x");
  EXPECT_FALSE(json::decode_from<BundleID>(json_of(absent)).value().variant().has_value());
  EXPECT_EQ(json::decode_from<BundleID>(json_of(empty)).value().variant(), std::optional<std::string>(""));
  // A missing "variant" member reads the same as an explicit null.
  EXPECT_FALSE(json::decode_from<BundleID>(R"({"qualifier":"com","organization":"tessaron","name":"x"})")->variant().has_value());
}

TEST(IdentityJson, WrongShapesNameWhatWasExpected) {
  struct Case {
    std::string_view what;
    std::string message;
    std::string expected;
  };
  // The messages are produced while the table is built, so the loop just compares. The "unknown
  // name" row cuts its message to 45 characters, which ends inside the first listed name and keeps
  // the row independent of the full list of apps. The "repeated member" row gives Dev and then
  // Beta: the second is an error and does not replace the first.
  const Case cases[] = {
      {"AppIdentity", failure<AppIdentity>("5"), "invalid type: integer `5`, expected enum AppIdentity"},
      {"BuildVariant", failure<BuildVariant>("[]"), "invalid type: sequence, expected enum BuildVariant"},
      {"Platform", failure<Platform>("null"), "invalid type: null, expected enum Platform"},
      {"TessaIdentity", failure<TessaIdentity>(R"("Dev")"), "invalid type: string \"Dev\", expected struct TessaIdentity"},
      {"BundleID", failure<BundleID>("true"), "invalid type: boolean `true`, expected struct BundleID"},
      {"AppInfo", failure<AppInfo>("[]"), "invalid type: sequence, expected struct AppInfo"},
      {"unknown name", failure<AppIdentity>(R"("Nope")").substr(0, 45), "unknown variant `Nope`, expected one of `Tess"},
      {"missing member", failure<TessaIdentity>(R"({"build_variant":"Dev"})"), "missing field `app_identity`"},
      {"member type", failure<BundleID>(R"({"qualifier":1,"organization":"a","name":"b"})"),
       "invalid type: integer `1`, expected a string"},
      {"variant type", failure<BundleID>(R"({"qualifier":"c","organization":"a","name":"b","variant":2})"),
       "invalid type: integer `2`, expected a string"},
      {"repeated member", failure<TessaIdentity>(R"({"build_variant":"Dev","app_identity":"Tessaron","build_variant":"Beta"})"),
       "duplicate field `build_variant`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.message, c.expected) << c.what;
}

}  // namespace
}  // namespace tessa_identity
