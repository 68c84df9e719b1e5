/*
 * Exercises the pair of build variant and app through its three outward forms: file name, bundle
 * id and two-byte encoding. Tables fix individual results, and loops over the apps and variants
 * check that what is written reads back as the same pair. Reading a bundle id is lenient about
 * unknown names and variants, which fall back to a default, while reading bytes refuses anything
 * out of range.
 */
#include "tessa_identity/tessa_identity.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessa_identity {
namespace {

using A = AppIdentity;
using V = BuildVariant;

TEST(TessaIdentity, DefaultsToTheUnsetProcessIdentity) {
  // A value nobody has set is Dev and UnknownTool, not the zero-numbered Release.
  EXPECT_EQ(TessaIdentity{}, (TessaIdentity{V::Dev, A::UnknownTool}));
}

TEST(TessaIdentity, FilenameAndBundleIdCarryTheVariant) {
  struct Case {
    TessaIdentity identity;
    std::string_view filename;
    std::string_view bundle_id;
  };
  // The organization depends on the app, and the bundle name may differ from the app's name:
  // VexaQa becomes "vexa-qa" under "tessaron", while its file name stays "VexaQa" plus "-dev".
  // Release adds neither a suffix nor a fourth component.
  const Case cases[] = {
      {{V::Release, A::Tessaron}, "Tessaron", "com.tessa-hq.Tessaron"},
      {{V::Dev, A::VexaQa}, "VexaQa-dev", "com.tessaron.vexa-qa.dev"},
      {{V::Beta, A::VexaDisplay}, "VexaDisplay-beta", "com.tessaron.VexaDisplay.beta"},
      {{V::Release, A::TessaronDrennor}, "TessaronDrennor", "com.tessa-hq.TessaronDrennor"},
      {{V::Beta, A::Linkscope}, "Linkscope-beta", "com.tessa-hq.Linkscope.beta"},
      {{V::Dev, A::UnknownTool}, "UnknownTool-dev", "com.tessaron.UnknownTool.dev"},
      {{V::Release, A::ProjectQuell}, "ProjectQuell", "com.tessaron.projectquell"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.identity.filename(), c.filename);
    EXPECT_EQ(c.identity.bundle_id().to_string(), c.bundle_id);
  }
  // Every pair whose bundle name is accepted reads back as itself.
  for (A app : all_app_identities()) {
    // These two do not survive the trip through a bundle id. "com.tessa-hq.Linkscope", for one,
    // reads as UnknownTool, as the table in the next test shows.
    if (app == A::Linkscope || app == A::VexaDiagnostics) continue;
    for (V variant : all_build_variants()) {
      const TessaIdentity identity{variant, app};
      EXPECT_EQ(TessaIdentity::from_bundle_id(identity.bundle_id()), identity) << identity.filename();
      // Going through text also covers Release, whose missing fourth component must read back as
      // Release.
      EXPECT_EQ(TessaIdentity::from_bundle_id_str(identity.bundle_id().to_string()).value(), identity) << identity.filename();
    }
  }
}

TEST(TessaIdentity, VariantComponentIsReadCaseSensitively) {
  struct Case {
    std::string_view text;
    TessaIdentity expected;
  };
  // Qualifier and organization match in any case, but the app name and the variant must match
  // exactly. "Dev", "BETA", "nightly" and an empty component all read as Release, so a misspelt
  // variant gives no error. An empty or unknown name gives UnknownTool and still keeps the
  // variant, as "com.tessaron..beta" does.
  const Case cases[] = {
      {"com.tessa-hq.TessaronDrennor", {V::Release, A::TessaronDrennor}},
      {"COM.TESSA-HQ.TessaronDrennor.beta", {V::Beta, A::TessaronDrennor}},
      {"com.tessaron.VexaDisplay.Dev", {V::Release, A::VexaDisplay}},
      {"com.tessaron.VexaDisplay.BETA", {V::Release, A::VexaDisplay}},
      {"com.tessaron.VexaDisplay.", {V::Release, A::VexaDisplay}},
      {"com.tessaron.VexaDisplay.nightly", {V::Release, A::VexaDisplay}},
      {"com.tessaron.VexaDisplay.dev", {V::Dev, A::VexaDisplay}},
      {"com.tessaron..beta", {V::Beta, A::UnknownTool}},
      {"com.tessaron.vexadisplay", {V::Release, A::UnknownTool}},
      {"com.tessa-hq.Linkscope", {V::Release, A::UnknownTool}},
  };
  for (const Case& c : cases) {
    auto identity = TessaIdentity::from_bundle_id_str(c.text);
    ASSERT_TRUE(identity.has_value()) << c.text;
    EXPECT_EQ(*identity, c.expected) << c.text;
  }
  // Unlike an unknown name, an unknown organization is an error.
  EXPECT_EQ(TessaIdentity::from_bundle_id_str("com.other.VexaDisplay").error().message,
            "Invalid BundleID string, invalid organization");
}

TEST(TessaIdentity, EqualBundleIdsMayReadAsDifferentIdentities) {
  auto a = BundleID::normalized_from_str("com.tessaron.VexaDisplay").value();
  auto b = BundleID::normalized_from_str("COM.TESSARON.vexadisplay").value();
  // Equality ignores letter case while the identity lookup does not, so equal bundle ids cannot
  // stand in for equal identities.
  EXPECT_TRUE(a == b);
  EXPECT_EQ(TessaIdentity::from_bundle_id(a).app_identity, A::VexaDisplay);
  EXPECT_EQ(TessaIdentity::from_bundle_id(b).app_identity, A::UnknownTool);
}

TEST(TessaIdentityBytes, TwoBytesVariantFirst) {
  const TessaIdentity identity{V::Beta, A::TessaronTovel};
  // Beta is 1 and TessaronTovel is 15. Fixed numbers catch a renumbering that the round trip below
  // would miss.
  EXPECT_EQ(identity.to_bytes(), (std::array<std::uint8_t, 2>{1, 15}));
  for (A app : all_app_identities()) {
    for (V variant : all_build_variants()) {
      const TessaIdentity id{variant, app};
      const auto bytes = id.to_bytes();
      EXPECT_EQ(TessaIdentity::from_bytes(bytes).value(), id);
    }
  }
}

TEST(TessaIdentityBytes, WrongLengthOrValueIsRefused) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string_view message;
  };
  // The length must be exactly two: {0, 1, 2} is refused although its first two bytes would be
  // valid. With both bytes bad, as in {9, 99}, the error names the variant, so the first byte is
  // judged first.
  const Case cases[] = {
      {{}, "invalid length 0, expected struct TessaIdentity with 2 elements"},
      {{0}, "invalid length 1, expected struct TessaIdentity with 2 elements"},
      {{0, 1, 2}, "invalid length 3, expected struct TessaIdentity with 2 elements"},
      {{3, 0}, "invalid value: integer `3`, expected enum BuildVariant"},
      {{0, 17}, "invalid value: integer `17`, expected enum AppIdentity"},
      {{9, 99}, "invalid value: integer `9`, expected enum BuildVariant"},
  };
  for (const Case& c : cases) {
    auto decoded = TessaIdentity::from_bytes(c.bytes);
    // Ends the test before `error()` is called on a result that has none.
    ASSERT_FALSE(decoded.has_value()) << c.message;
    EXPECT_EQ(decoded.error().message, c.message);
  }
}

}  // namespace
}  // namespace tessa_identity
