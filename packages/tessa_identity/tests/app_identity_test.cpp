/*
 * Pins the application identity catalogue against a second copy of it written out as a table. The
 * table tests walk golden() and compare each lookup in both directions: byte, name, QR name and
 * bundle name. The conversion tests then cover input outside the catalogue, which either reads as
 * UnknownTool, gives no value or fails with a fixed message, depending on the function. A change
 * to the catalogue has to be made in golden() too, and in the list of names spelled out in the
 * last test.
 */
#include "tessa_identity/app_identity.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "sorvik_utils/log.h"

namespace tessa_identity {
namespace {

using A = AppIdentity;

// One expected row. The views point at string literals, so a row owns no text and stays valid for
// the whole run.
struct Golden {
  int value;
  A identity;
  std::string_view name;
  std::string_view display_name;
  std::string_view organization;
  std::string_view bundle_name;
  // Absent for an identity that has no QR name; where present it may differ from the name, as
  // "TessaDiagnostics" does for Linkscope.
  std::optional<std::string_view> qr_name;
  // Bundle names that read back as this identity, in the exact order the catalogue gives them. It
  // is empty for Linkscope, VexaDiagnostics and UnknownTool, so even their own bundle names are
  // not recognised.
  std::vector<std::string_view> accepted;
};

const std::vector<Golden>& golden() {
  // Built on the first call and shared by the tests after that. Rows stand in value order from 0
  // to 16 without gaps.
  static const std::vector<Golden> rows = {
      {0, A::Tessaron, "Tessaron", "Tessaron", "tessa-hq", "Tessaron", "Tessaron", {"Tessaron", "TessaRon", "TessaronMac", "TessaronWin"}},
      {1, A::TessaronDrennor, "TessaronDrennor", "Tessaron Drennor", "tessa-hq", "TessaronDrennor", "TessaronDrennor",
       {"TessaronDrennor", "TessaronDrennorMac", "TessaronDrennorWin"}},
      {2, A::ProjectQuell, "ProjectQuell", "Project Quell", "tessaron", "projectquell", "ProjectQuell", {"projectquell", "ProjectQuell"}},
      {3, A::VexaDisplay, "VexaDisplay", "Vexa Display", "tessaron", "VexaDisplay", "VexaDisplay",
       {"VexaDisplay", "VexaDisplayMac", "VexaDisplayWin"}},
      {4, A::VexaSecondary, "VexaSecondary", "Vexa Secondary", "tessaron", "VexaSecondary", std::nullopt,
       {"VexaSecondary", "VexaSecondaryMac", "VexaSecondaryWin"}},
      {5, A::Linkscope, "Linkscope", "Linkscope Tool", "tessa-hq", "Linkscope", "TessaDiagnostics", {}},
      {6, A::VexaDiagnostics, "VexaDiagnostics", "Vexa Diagnostics", "tessa-hq", "VexaDiagnostics", std::nullopt, {}},
      {7, A::UnknownTool, "UnknownTool", "Unknown/test tool", "tessaron", "UnknownTool", "Tool", {}},
      {8, A::VexaIntegrity, "VexaIntegrity", "Vexa Integrity", "tessaron", "vexa-integrity", std::nullopt, {"vexa-integrity"}},
      {9, A::VexaFactory, "VexaFactory", "Vexa Factory", "tessaron", "vexa-factory", std::nullopt, {"vexa-factory"}},
      {10, A::VexaQa, "VexaQa", "Vexa QA", "tessaron", "vexa-qa", std::nullopt, {"vexa-qa"}},
      {11, A::VexaUpdater, "VexaUpdater", "Vexa Updater", "tessaron", "vexa-updater", std::nullopt, {"vexa-updater"}},
      {12, A::VexaCertification, "VexaCertification", "Vexa Certification", "tessaron", "vexa-certification", std::nullopt,
       {"vexa-certification"}},
      {13, A::VexaResTester, "VexaResTester", "Vexa ResTester", "tessaron", "vexa-res-tester", std::nullopt, {"vexa-res-tester"}},
      {14, A::KestrelSketch, "KestrelSketch", "Kestrel Sketch", "tessaron", "KestrelSketch", "KestrelSketch",
       {"KestrelSketch", "kestrelsketch"}},
      {15, A::TessaronTovel, "TessaronTovel", "Tessaron Tovel", "tessaron", "TessaronTovel", "TessaronTovel",
       {"TessaronTovel", "TessaronTovelMac", "TovelClient", "TovelServer", "tovelclient", "tovelserver"}},
      {16, A::Forgebay, "Forgebay", "Forgebay", "tessaron", "forgebay", "Forgebay", {"forgebay", "Forgebay"}},
  };
  return rows;
}

TEST(AppIdentityTable, EveryRowMatchesTheCatalogue) {
  // Has to stop the test on a mismatch, because the loop indexes all_app_identities() by the row's
  // value and could otherwise run past its end.
  ASSERT_EQ(all_app_identities().size(), golden().size());
  for (const Golden& g : golden()) {
    SCOPED_TRACE(g.name);
    const A id = g.identity;
    EXPECT_EQ(static_cast<int>(to_u8(id)), g.value);
    EXPECT_EQ(all_app_identities()[static_cast<std::size_t>(g.value)], id);
    EXPECT_EQ(name(id), g.name);
    EXPECT_EQ(display_name(id), g.display_name);
    // The text form is the display name, so ProjectQuell prints as "Project Quell" while name()
    // gives "ProjectQuell".
    EXPECT_EQ(to_string(id), g.display_name);
    EXPECT_EQ(fmt::format("{}", id), g.display_name);
    EXPECT_EQ(organization(id), g.organization);
    EXPECT_EQ(bundle_name(id), g.bundle_name);
    const BundleID bid = bundle_id(id);
    // An identity alone has no build variant, so the identifier has three parts: VexaQa gives
    // "com.tessaron.vexa-qa".
    EXPECT_EQ(bid.to_string(), fmt::format("com.{}.{}", g.organization, g.bundle_name));
    EXPECT_FALSE(bid.variant().has_value());
    EXPECT_EQ(qr_name(id), g.qr_name);
    // The begin and end come from two separate calls, so both must view the same storage to form
    // one range.
    EXPECT_EQ(std::vector<std::string_view>(accepted_bundle_names(id).begin(), accepted_bundle_names(id).end()), g.accepted);
  }
}

TEST(AppIdentityTable, BytesAndNamesConvertBackToTheirIdentity) {
  for (const Golden& g : golden()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(app_identity_from_u8(static_cast<std::uint8_t>(g.value)).value(), g.identity);
    EXPECT_EQ(app_identity_from_name(g.name).value(), g.identity);
    // Identities without a QR name have nothing to convert back and are skipped.
    if (g.qr_name) {
      EXPECT_EQ(app_identity_from_qr_name(*g.qr_name), g.identity);
    }
  }
}

// Only the name part decides the identity. The three checks hold it fixed and change what
// surrounds it: the row's own organization, a made-up qualifier and organization, and parsed text.
TEST(AppIdentityTable, EveryAcceptedNameReadsBackAsItsRowUnderAnyOrganizationAndVariant) {
  for (const Golden& g : golden()) {
    for (std::string_view accepted : g.accepted) {
      SCOPED_TRACE(accepted);
      EXPECT_EQ(app_identity_from_bundle_id(BundleID("com", std::string(g.organization), std::string(accepted), std::nullopt)), g.identity);
      // The constructor does not check its parts, which lets "x" and "y" through; parsed text
      // would be refused with them.
      EXPECT_EQ(app_identity_from_bundle_id(BundleID("x", "y", std::string(accepted), "beta")), g.identity);
      // Uses "tessaron" for each row, including those that belong to "tessa-hq", since the parser
      // accepts both organizations and the lookup ignores which one it was.
      EXPECT_EQ(app_identity_from_bundle_id_str(fmt::format("com.tessaron.{}.dev", accepted)), g.identity);
    }
  }
}

// A name held by two rows could read back as only one of them, so the reverse lookups depend on
// this.
TEST(AppIdentityTable, AcceptedNamesAndQrNamesAreUnique) {
  std::map<std::string_view, A> accepted;
  std::set<std::string_view> qr;
  for (const Golden& g : golden()) {
    for (std::string_view n : g.accepted) {
      // emplace reports false for a key already present, so a repeat is caught within one row as
      // well as between two.
      EXPECT_TRUE(accepted.emplace(n, g.identity).second) << n;
    }
    if (g.qr_name) {
      EXPECT_TRUE(qr.insert(*g.qr_name).second) << *g.qr_name;
    }
  }
}

TEST(AppIdentityTable, OwnBundleIdReadsBackAsItselfExceptTheTwoDiagnosticsTools) {
  for (A id : all_app_identities()) {
    SCOPED_TRACE(name(id));
    // These two have no accepted bundle names and fall back to UnknownTool. UnknownTool has none
    // either, but the fallback happens to be itself, so it needs no exception.
    const A expected = (id == A::Linkscope || id == A::VexaDiagnostics) ? A::UnknownTool : id;
    EXPECT_EQ(app_identity_from_bundle_id(bundle_id(id)), expected);
  }
}

TEST(AppIdentityConversions, UnknownBundleNamesReadAsUnknownTool) {
  struct Case {
    std::string_view text;
    A expected;
  };
  // The texts here all parse as bundle identifiers, so what is tested is the name lookup.
  // "com.tessaron..beta" has an empty name, and the upper-case organization is lowered before the
  // lookup.
  const Case cases[] = {
      {"com.tessaron.vexadisplay", A::UnknownTool},   // accepted names are case-sensitive
      {"com.tessaron.UnknownTool", A::UnknownTool},
      {"com.tessa-hq.Linkscope", A::UnknownTool},     // Linkscope's own bundle identifier
      {"com.tessa-hq.VexaDiagnostics", A::UnknownTool},
      {"com.tessaron..beta", A::UnknownTool},
      {"COM.TESSA-HQ.TessaronDrennor.beta", A::TessaronDrennor},
      {"com.tessaron.VexaDisplay", A::VexaDisplay},
  };
  for (const Case& c : cases) EXPECT_EQ(app_identity_from_bundle_id_str(c.text), c.expected) << c.text;
}

TEST(AppIdentityConversions, RefusedBundleIdTextWarnsAndReadsAsUnknownTool) {
  sorvik_utils::log::ScopedCapture capture;
  EXPECT_EQ(app_identity_from_bundle_id_str("org.tessaron.VexaDisplay"), A::UnknownTool);
  const auto records = capture.records();
  // Two layers log in turn: the bundle identifier parser records an error when it refuses the
  // text, then the identity lookup records a warning that repeats the parser's message and carries
  // on with UnknownTool.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, sorvik_utils::log::Level::Error);
  EXPECT_EQ(records[0].target, "tessa_identity::bundle_id");
  EXPECT_EQ(records[1].level, sorvik_utils::log::Level::Warn);
  EXPECT_EQ(records[1].target, "tessa_identity::app_identity");
  EXPECT_EQ(records[1].message, "Invalid BundleID passed to AppIdentity::from_bundle_id: Invalid BundleID string, only 'com' qualifier supported");
}

TEST(AppIdentityConversions, QrNamesMatchExactly) {
  struct Case {
    std::string_view text;
    std::optional<A> expected;
  };
  // "Linkscope" finds nothing because that identity's QR name is "TessaDiagnostics", and
  // "VexaSecondary" because it has none. An unknown text gives no value here, unlike a bundle
  // name, which falls back to UnknownTool.
  const Case cases[] = {
      {"Tool", A::UnknownTool},        {"TessaDiagnostics", A::Linkscope}, {"tool", std::nullopt},
      {"Unknown", std::nullopt},       {"", std::nullopt},                 {"Linkscope", std::nullopt},
      {"VexaSecondary", std::nullopt}, {"tessaron", std::nullopt},         {"TessaronTovel", A::TessaronTovel},
  };
  for (const Case& c : cases) EXPECT_EQ(app_identity_from_qr_name(c.text), c.expected) << c.text;
}

TEST(AppIdentityConversions, BytesAndNamesOutsideTheTableAreRefused) {
  // 17 is the first value after the last row, 16; 255 is the largest a byte can hold.
  EXPECT_EQ(app_identity_from_u8(17).error().message, "invalid value: integer `17`, expected enum AppIdentity");
  EXPECT_EQ(app_identity_from_u8(255).error().message, "invalid value: integer `255`, expected enum AppIdentity");
  // Lists the names in value order, as the failure text does, so adding or moving an identity
  // changes this string.
  const std::string expected_names =
      "`Tessaron`, `TessaronDrennor`, `ProjectQuell`, `VexaDisplay`, `VexaSecondary`, `Linkscope`, `VexaDiagnostics`, "
      "`UnknownTool`, `VexaIntegrity`, `VexaFactory`, `VexaQa`, `VexaUpdater`, `VexaCertification`, `VexaResTester`, "
      "`KestrelSketch`, `TessaronTovel`, `Forgebay`";
  EXPECT_EQ(app_identity_from_name("tessaron").error().message, "unknown variant `tessaron`, expected one of " + expected_names);
  // The display name is the text form, not the name form.
  EXPECT_FALSE(app_identity_from_name("Vexa QA").has_value());
}

}  // namespace
}  // namespace tessa_identity
