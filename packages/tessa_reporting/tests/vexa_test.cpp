#include "tessa_reporting/vexa.h"

#include <gtest/gtest.h>

namespace tessa_reporting::vexa {
namespace {

// Reading back what was written keeps every field, and a report missing a member is refused.
TEST(VexaTestReportJson, RoundTripsAndRefusesAMissingMember) {
  const VexaTestReport report{"USB-C", "1.4.2 (345) 3af0", "FAIL",
                              {{"OK", "Identity", "", {0, 500}, 0}, {"FAIL", "Write EDID", "no ack", {1, 5}, 1}},
                              {12, 34}};
  const auto back = from_json(to_json(report));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, report);
  const auto missing = from_json(R"({"unit_type":"mDP","firmware_version":"","result":"OK","tests":[]})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().find("missing field `duration`") != std::string::npos, true) << missing.error();
}

}  // namespace
}  // namespace tessa_reporting::vexa
