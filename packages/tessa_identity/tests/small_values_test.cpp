// BuildVariant and Platform: their values, names, components and stored forms.
#include <gtest/gtest.h>

#include "tessa_identity/build_variant.h"
#include "tessa_identity/platform.h"

namespace tessa_identity {
namespace {

// Checks each variant in both directions, from value to number and name and back again, so the two
// lookups cannot drift apart.
TEST(BuildVariantTable, EveryRow) {
  struct Golden {
    int value;
    BuildVariant variant;
    std::string_view name;
    // Release has no component at all, which is different from an empty one; its filename suffix,
    // by contrast, is the empty string.
    std::optional<std::string_view> component;
    std::string_view suffix;
  };
  const Golden rows[] = {
      {0, BuildVariant::Release, "Release", std::nullopt, ""},
      {1, BuildVariant::Beta, "Beta", "beta", "-beta"},
      {2, BuildVariant::Dev, "Dev", "dev", "-dev"},
  };
  // Stops the test when a variant is added without a row here, and keeps the indexing below within
  // bounds.
  ASSERT_EQ(all_build_variants().size(), std::size(rows));
  for (const Golden& g : rows) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(to_u8(g.variant), g.value);
    // The list is ordered by number, so a variant's number is also its index: Dev is 2 and sits at
    // position 2.
    EXPECT_EQ(all_build_variants()[static_cast<std::size_t>(g.value)], g.variant);
    EXPECT_EQ(name(g.variant), g.name);
    EXPECT_EQ(fmt::format("{}", g.variant), g.name);
    EXPECT_EQ(bundle_id_variant(g.variant), g.component);
    EXPECT_EQ(filename_suffix(g.variant), g.suffix);
    EXPECT_EQ(build_variant_from_u8(static_cast<std::uint8_t>(g.value)).value(), g.variant);
    EXPECT_EQ(build_variant_from_name(g.name).value(), g.variant);
  }
  // 3 is the first number past Dev, the highest one in use.
  EXPECT_EQ(build_variant_from_u8(3).error().message, "invalid value: integer `3`, expected enum BuildVariant");
  // The lookup takes the name "Dev" with its exact case; the component "dev" is not accepted in
  // its place.
  EXPECT_EQ(build_variant_from_name("dev").error().message, "unknown variant `dev`, expected one of `Release`, `Beta`, `Dev`");
}

TEST(PlatformTable, EveryRow) {
  struct Golden {
    int value;
    Platform platform;
    std::string_view name;
  };
  const Golden rows[] = {
      {0, Platform::MacOS, "MacOS"},
      {1, Platform::Windows, "Windows"},
      {2, Platform::IOs, "IOs"},
      {3, Platform::Linux, "Linux"},
  };
  // A platform added without a row fails here.
  ASSERT_EQ(all_platforms().size(), std::size(rows));
  for (const Golden& g : rows) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(to_u8(g.platform), g.value);
    EXPECT_EQ(name(g.platform), g.name);
    EXPECT_EQ(fmt::format("{}", g.platform), g.name);
    EXPECT_EQ(platform_from_u8(static_cast<std::uint8_t>(g.value)).value(), g.platform);
    EXPECT_EQ(platform_from_name(g.name).value(), g.platform);
  }
  EXPECT_EQ(platform_from_u8(4).error().message, "invalid value: integer `4`, expected enum Platform");
  // The accepted spelling is "IOs", as in the enum, so the customary "iOS" is refused.
  EXPECT_EQ(platform_from_name("iOS").error().message,
            "unknown variant `iOS`, expected one of `MacOS`, `Windows`, `IOs`, `Linux`");
}

}  // namespace
}  // namespace tessa_identity
