/*
 * Pins how bundle identifiers are parsed, normalised, printed, refused and compared. Parsing
 * lowers the qualifier and organization, checks them and logs each refusal once, while the plain
 * constructor takes its parts unchecked. The refusal tests capture the log, so they fix the logged
 * text as well as the returned error.
 */
#include "tessa_identity/bundle_id.h"

#include <gtest/gtest.h>

#include "sorvik_utils/log.h"

namespace tessa_identity {
namespace {

namespace log = sorvik_utils::log;

// One accepted text with the parts and the printed form expected from it. A variant of nullopt
// means three elements, while an empty one means a fourth element with nothing in it.
struct Parsed {
  std::string_view input;
  std::string_view qualifier;
  std::string_view organization;
  std::string_view name;
  std::optional<std::string_view> variant;
  std::string_view text;
};

TEST(BundleIdParse, AcceptedTextsAreNormalised) {
  // An empty name or variant is accepted. "com.tessaron.VexaDisplay." has a fourth, empty element,
  // so its variant is "" and the final dot is printed again. The variant "Dev" keeps its capital,
  // as only the first two parts are lowered.
  const Parsed cases[] = {
      {"com.tessa-hq.TessaronDrennor", "com", "tessa-hq", "TessaronDrennor", std::nullopt, "com.tessa-hq.TessaronDrennor"},
      {"COM.TESSA-HQ.TessaronDrennor.beta", "com", "tessa-hq", "TessaronDrennor", "beta", "com.tessa-hq.TessaronDrennor.beta"},
      {"Com.TessaRon.VexaDisplay.Dev", "com", "tessaron", "VexaDisplay", "Dev", "com.tessaron.VexaDisplay.Dev"},
      {"com.tessaron..beta", "com", "tessaron", "", "beta", "com.tessaron..beta"},
      {"com.tessaron.VexaDisplay.", "com", "tessaron", "VexaDisplay", "", "com.tessaron.VexaDisplay."},
      {"com.tessaron..", "com", "tessaron", "", "", "com.tessaron.."},
      {"com.tessaron.Ünïcödé.ß", "com", "tessaron", "Ünïcödé", "ß", "com.tessaron.Ünïcödé.ß"},
  };
  for (const Parsed& c : cases) {
    SCOPED_TRACE(c.input);
    auto id = BundleID::normalized_from_str(c.input);
    ASSERT_TRUE(id.has_value()) << id.error().message;
    EXPECT_EQ(id->qualifier(), c.qualifier);
    EXPECT_EQ(id->organization(), c.organization);
    EXPECT_EQ(id->name(), c.name);
    // Must stop on a mismatch, since the next check dereferences the parsed variant.
    ASSERT_EQ(id->variant().has_value(), c.variant.has_value());
    if (c.variant) {
      EXPECT_EQ(*id->variant(), *c.variant);
    }
    EXPECT_EQ(id->to_string(), c.text);
    EXPECT_EQ(fmt::format("{}", *id), c.text);
  }
}

TEST(BundleIdParse, RefusedTextsLogOnceAndFailWithTheirMessage) {
  struct Case {
    std::string_view input;
    std::string_view message;
    std::string_view logged;
  };
  // The element count is checked first, then the qualifier, then the organization: "...." has five
  // empty elements and fails on the count, while "..." has four and fails on the qualifier. A text
  // of three elements is logged with a dot added at the end, one of four without; a wrong count
  // logs the input as it came.
  const Case cases[] = {
      {"org.tessaron.VexaDisplay", "Invalid BundleID string, only 'com' qualifier supported",
       "Invalid BundleID: org.tessaron.VexaDisplay."},
      {"co.tessaron.VexaDisplay.beta", "Invalid BundleID string, only 'com' qualifier supported",
       "Invalid BundleID: co.tessaron.VexaDisplay.beta"},
      {"com.other.VexaDisplay", "Invalid BundleID string, invalid organization", "Invalid BundleID: com.other.VexaDisplay."},
      {"com.tessaronx.VexaDisplay.dev", "Invalid BundleID string, invalid organization",
       "Invalid BundleID: com.tessaronx.VexaDisplay.dev"},
      {"com.tessaron", "Invalid BundleID string, wrong number of elements", "Invalid BundleID: com.tessaron"},
      {"com.tessaron.a.b.c", "Invalid BundleID string, wrong number of elements", "Invalid BundleID: com.tessaron.a.b.c"},
      {"", "Invalid BundleID string, wrong number of elements", "Invalid BundleID: "},
      {"com", "Invalid BundleID string, wrong number of elements", "Invalid BundleID: com"},
      {"....", "Invalid BundleID string, wrong number of elements", "Invalid BundleID: ...."},
      {"...", "Invalid BundleID string, only 'com' qualifier supported", "Invalid BundleID: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Created anew for each case, so the count of one below covers this parse alone.
    log::ScopedCapture capture;
    auto id = BundleID::normalized_from_str(c.input);
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().message, c.message);
    EXPECT_EQ(id.error().to_string(), c.message);
    EXPECT_EQ(id.error().code(), std::errc::invalid_argument);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Error);
    EXPECT_EQ(records[0].target, "tessa_identity::bundle_id");
    EXPECT_EQ(records[0].message, c.logged);
  }
}

TEST(BundleIdParse, ControlCharactersOfARefusedTextAreEscapedInTheLogLine) {
  log::ScopedCapture capture;
  auto id = BundleID::normalized_from_str("evil\nERROR forged line.tessaron.x");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().message, "Invalid BundleID string, only 'com' qualifier supported");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Invalid BundleID: evil\\u{a}ERROR forged line.tessaron.x.");
}

TEST(BundleIdParts, NormalisesQualifierAndOrganizationOnly) {
  // Separate parts follow the same rules as parsed text: "MiXeD" and "BeTa" keep their case.
  auto id = BundleID::normalized_from_parts("CoM", "Tessa-HQ", "MiXeD", std::optional<std::string_view>("BeTa"));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->to_string(), "com.tessa-hq.MiXeD.BeTa");

  log::ScopedCapture capture;
  auto refused = BundleID::normalized_from_parts("net", "tessaron", "X", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  // A refusal through the parts is logged in the same form as a refused text of three elements.
  EXPECT_EQ(capture.count("Invalid BundleID: net.tessaron.X."), 1u);
}

// Neither the qualifier "ORG" nor the organization "Elsewhere" would pass the normalising
// functions; here they are stored without lowering or checks.
TEST(BundleIdParts, ConstructorKeepsEverythingAsGiven) {
  const BundleID id("ORG", "Elsewhere", "Name", std::nullopt);
  EXPECT_EQ(id.to_string(), "ORG.Elsewhere.Name");
  // An empty variant still prints its dot, so it stays distinct from an absent one.
  EXPECT_EQ(BundleID("a", "b", "c", "").to_string(), "a.b.c.");
}

TEST(BundleIdEquality, IgnoresAsciiCaseAndDistinguishesAbsentFromEmptyVariant) {
  struct Case {
    BundleID a;
    BundleID b;
    bool equal;
  };
  // Equality ignores case in all four parts, even the name and variant, whose case normalising
  // preserves. The absent and the empty variant differ, just as their printed forms do.
  const Case cases[] = {
      {BundleID("com", "tessaron", "VexaDisplay", std::nullopt), BundleID("COM", "TESSARON", "vexadisplay", std::nullopt), true},
      {BundleID("com", "tessaron", "X", "Beta"), BundleID("com", "tessaron", "x", "bEtA"), true},
      {BundleID("com", "tessaron", "X", std::nullopt), BundleID("com", "tessaron", "X", ""), false},
      {BundleID("com", "tessaron", "X", "dev"), BundleID("com", "tessaron", "X", std::nullopt), false},
      {BundleID("com", "tessaron", "X", std::nullopt), BundleID("com", "tessa-hq", "X", std::nullopt), false},
      {BundleID("com", "tessaron", "X", std::nullopt), BundleID("com", "tessaron", "Y", std::nullopt), false},
      {BundleID("com", "tessaron", "Ä", std::nullopt), BundleID("com", "tessaron", "ä", std::nullopt), false},  // ASCII only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.to_string() + " vs " + c.b.to_string());
    EXPECT_EQ(c.a == c.b, c.equal);
    // Compared in both directions, so an operator that treats its two sides differently would
    // show.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

}  // namespace
}  // namespace tessa_identity
