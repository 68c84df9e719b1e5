/*
 * Checks the JSON document that describes the machine and the application. The main test feeds
 * made-up machine and system values to the function that builds the text and compares the whole
 * result, character by character, with a template filled in per case. The other runs the
 * diagnostic on the real machine and can therefore check just the parts that do not vary.
 */
#include <gtest/gtest.h>

#include "support.h"
#include "tessa_diagnostics/diagnostics/machine_info.h"

namespace tessa_diagnostics {
namespace {

using testing::utc;

tessa_sysinfo::machine::MachineInfo fake_machine() {
  tessa_sysinfo::machine::MachineInfo m;
  m.manufacturer = "Acme";
  m.model = "Box 1";
  m.cpu_info = {"GenuineIntel", "Intel(R) Core(TM) i7", tessa_sysinfo::machine::CpuArch::X86_64, 1, 4, 8};
  // 16 GiB, a value beyond 32 bits that must come out as a plain number. The lists of graphics
  // cards and monitors are not set here and are expected as "[]".
  m.total_memory_bytes = 17179869184u;
  return m;
}

// The three numbers are expected joined as "6.1.0", with the build as a field of its own.
tessa_sysinfo::SystemVersion fake_system() {
  tessa_sysinfo::SystemVersion s;
  s.system = tessa_sysinfo::System::Linux;
  s.version.major = 6;
  s.version.minor = 1;
  s.version.patch = 0;
  s.version.build = "debian 12";
  return s;
}

std::string golden(std::string_view date, std::string_view version, std::string_view variant) {
  // Doubled braces are fmt's escape for a single one; the single pairs take the date, version and
  // variant. Key order, the indent of two spaces and the missing newline at the end are all part
  // of the comparison.
  return fmt::format(R"({{
  "report_type": "sysinfo",
  "report_date": "{}",
  "app": {{
    "prefix": null,
    "name": "Tessaron Drennor",
    "version": "{}"
  }},
  "user": {{
    "uuid": "",
    "name": null,
    "email": null
  }},
  "os": {{
    "platform": "Linux",
    "name": "Linux",
    "version": "6.1.0",
    "build": "debian 12"
  }},
  "machine": {{
    "manufacturer": "Acme",
    "model": "Box 1",
    "cpu_info": {{
      "manufacturer": "GenuineIntel",
      "name": "Intel(R) Core(TM) i7",
      "architecture": "X86_64",
      "count": 1,
      "core_count": 4,
      "logical_core_count": 8
    }},
    "total_memory_bytes": 17179869184,
    "gpus": [],
    "monitors": []
  }},
  "variant": "{}"
}})",
                     date, version, variant);
}

TEST(SysInfoJson, TheWholeDocumentInItsIndentedLayout) {
  using std::chrono::microseconds, std::chrono::milliseconds, std::chrono::nanoseconds;
  struct Case {
    TimePoint at;
    std::string version, build;
    tessa_identity::BuildVariant variant;
    std::string date, version_text, variant_text;
  };
  const auto second = utc(2024, 5, 1, 13, 45, 12);
  // The fraction of a second has no digits when it is zero, and otherwise 3, 6 or 9, the fewest
  // that lose nothing: 250 ms gives ".250", 1 microsecond ".000001" and 7 ns ".000000007". The
  // version is joined to the build by a dot, so "5.2.1" and "1042" give "5.2.1.1042".
  const Case cases[] = {
      {second, "4.0", "77", tessa_identity::BuildVariant::Release, "2024-05-01T13:45:12Z", "4.0.77", "Release"},
      {second + milliseconds(250), "5.2.1", "1042", tessa_identity::BuildVariant::Beta, "2024-05-01T13:45:12.250Z",
       "5.2.1.1042", "Beta"},
      {second + microseconds(1), "1", "2", tessa_identity::BuildVariant::Dev, "2024-05-01T13:45:12.000001Z", "1.2",
       "Dev"},
      {second + nanoseconds(7), "1", "2", tessa_identity::BuildVariant::Dev, "2024-05-01T13:45:12.000000007Z", "1.2",
       "Dev"},
  };
  for (const auto& c : cases) {
    auto info = testing::app_info(tessa_identity::AppIdentity::TessaronDrennor, c.variant);
    info.version = c.version;
    info.build = c.build;
    const auto json = diagnostics::sysinfo_json(info, c.at, fake_machine(), fake_system());
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, golden(c.date, c.version_text, c.variant_text));
  }
}

TEST(SysInfoJson, TheDiagnosticWritesTheMemberForThisMachine) {
  testing::UserFolders user;
  const auto output = diagnostics::MachineInfo().run(testing::make_reporter(utc(2024, 5, 1)));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->name, "SysInfo.json");
  const auto& bytes = std::get<Data>(output->data).bytes;
  // Midnight keeps its zeros in the date. Pinning the opening bytes also fixes the indent and the
  // order of the first two keys.
  EXPECT_TRUE(bytes.starts_with("{\n  \"report_type\": \"sysinfo\",\n  \"report_date\": \"2024-05-01T00:00:00Z\","))
      << bytes;
  // Holds on Linux alone, as the platform is that of the machine running the test.
  EXPECT_NE(bytes.find("\"platform\": \"Linux\""), std::string::npos);
}

}  // namespace
}  // namespace tessa_diagnostics
