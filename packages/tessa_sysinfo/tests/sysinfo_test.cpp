/*
 * Exercises the path from raw host facts to the finished machine description and version text. One
 * group of tests writes small /proc, /sys and /etc trees into a temporary folder and has
 * LinuxHostFacts read them in place of the real root. Another hands machine_info a fake facts
 * object with a recorded display list, so fallbacks, monitor values, JSON and log output can be
 * checked without hardware. One test runs against the real host and therefore asserts bounds, not
 * exact values.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/coregraphics/recording_display_list.h"
#include "sorvik_utils/log.h"
#include "tessa_sysinfo/machine.h"
#include "tessa_sysinfo/machine_json.h"
#include "tessa_sysinfo/system_version.h"

namespace tessa_sysinfo {
namespace {

namespace fs = std::filesystem;
namespace cg = platform::coregraphics;
using sorvik_utils::log::ScopedCapture;

// Owns one folder below the system temp path and deletes it with its contents on destruction. The
// process id keeps parallel test processes apart, and the shared counter keeps trees within one
// process apart.
class TempTree {
 public:
  TempTree() {
    root_ = fs::temp_directory_path() / ("tessa_sysinfo_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(root_);
  }
  ~TempTree() { fs::remove_all(root_); }
  // `rel` must be relative, since joining an absolute path would discard root_. Parent folders
  // come first because ofstream does not create them, and the temporary stream closes at the end
  // of the statement, so the text is on disk before a reader opens it.
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  const fs::path& root() const { return root_; }

 private:
  static inline int counter_ = 0;
  fs::path root_;
};

// Two sockets of two cores with hyper-threading: 8 logical processors, 4 cores.
std::string cpuinfo() {
  std::string out;
  int n = 0;
  for (int phys = 0; phys < 2; ++phys) {
    for (int core = 0; core < 2; ++core) {
      for (int ht = 0; ht < 2; ++ht) {
        out += "processor\t: " + std::to_string(n++) + "\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU E5-2680 @ 2.70GHz\n";
        // Core ids restart at 0 on each socket, so the expected 4 cores come from counting
        // distinct pairs of physical id and core id; counting core ids alone would give 2, and
        // counting entries gives 8.
        out += "physical id\t: " + std::to_string(phys) + "\ncore id\t\t: " + std::to_string(core) + "\n\n";
      }
    }
  }
  return out;
}

TEST(LinuxHostFacts, ReadsTheKernelAndDmiFiles) {
  TempTree t;
  t.write("sys/class/dmi/id/sys_vendor", "QEMU\n");
  t.write("sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)\n");
  t.write("proc/meminfo", "MemTotal:       16384000 kB\nMemFree:         1000 kB\n");
  t.write("proc/cpuinfo", cpuinfo());
  t.write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  t.write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n");
  host_facts::LinuxHostFacts facts(t.root());
  EXPECT_EQ(facts.manufacturer(), "QEMU");
  EXPECT_EQ(facts.model(), "Standard PC (Q35 + ICH9, 2009)");
  // The file gives kB in units of 1024 bytes: 16384000 * 1024 = 16777216000, which needs more than
  // 32 bits, hence the ull suffix.
  EXPECT_EQ(facts.memory_bytes(), 16384000ull * 1024);
  EXPECT_EQ(facts.cpu_brand(), "Intel(R) Xeon(R) CPU E5-2680 @ 2.70GHz");
  EXPECT_EQ(facts.cpu_vendor(), "GenuineIntel");
  EXPECT_EQ(facts.physical_cores(), 4u);
  EXPECT_EQ(facts.logical_cores(), 8u);
  const auto v = system_version(facts);
  // The release suffix "-18-amd64" is dropped from the numbers, while ID and VERSION_ID, unquoted
  // and joined by a space, form the part in parentheses.
  EXPECT_EQ(v.to_string(), "Linux 6.1.0 (debian 12)");
  EXPECT_EQ(v.version.major, 6);
}

TEST(LinuxHostFacts, MissingFilesAreAbsent) {
  TempTree t;
  host_facts::LinuxHostFacts facts(t.root());
  EXPECT_FALSE(facts.model());
  EXPECT_FALSE(facts.memory_bytes());
  EXPECT_FALSE(facts.cpu_brand());
  EXPECT_FALSE(facts.logical_cores());
  const auto v = system_version(facts);
  // An empty build does not remove its brackets: the text keeps the space and "()", and the absent
  // release reads as 0.0.0.
  EXPECT_TRUE(v.version.build.empty());
  EXPECT_TRUE(v.to_string().ends_with(" ()"));
  EXPECT_EQ(v.to_string(), "Linux 0.0.0 ()");
}

TEST(SystemVersion, KernelReleaseShapesAndLongBuilds) {
  struct Case {
    std::string release;
    std::int64_t major, minor, patch;
  };
  // Parsing takes leading numbers and fills absent parts with zero: "5.15" becomes 5.15.0,
  // "6.18.44-fc-v2633" stops at the first dash, and text without a number gives 0.0.0 instead of
  // an error.
  const Case cases[] = {{"6.18.44-fc-v2633", 6, 18, 44}, {"5.15", 5, 15, 0}, {"4", 4, 0, 0}, {"junk", 0, 0, 0}};
  for (const auto& c : cases) {
    TempTree t;
    t.write("proc/sys/kernel/osrelease", c.release);
    t.write("etc/os-release", "ID=averyveryverylongdistro\nBUILD_ID=rolling-2024\n");
    host_facts::LinuxHostFacts facts(t.root());
    const auto v = system_version(facts);
    EXPECT_EQ(v.version.major, c.major) << c.release;
    EXPECT_EQ(v.version.minor, c.minor) << c.release;
    EXPECT_EQ(v.version.patch, c.patch) << c.release;
    // The ID alone is 23 bytes, so the limit cuts off its last three letters and nothing from
    // BUILD_ID can appear.
    EXPECT_EQ(v.version.build, "averyveryverylongdis");  // 20 bytes
  }
}

// Facts left unset answer nullopt, so a test assigns just the ones it is about and the rest take
// the missing-value path. The OS numbers are always value-initialised and the build always absent.
class FakeFacts final : public host_facts::HostFacts {
 public:
  std::optional<std::string> manufacturer_, model_, brand_, vendor_;
  std::optional<std::uint64_t> memory_;
  std::optional<std::uint32_t> physical_, logical_;
  std::optional<std::string> manufacturer() override { return manufacturer_; }
  std::optional<std::string> model() override { return model_; }
  std::optional<std::uint64_t> memory_bytes() override { return memory_; }
  std::optional<std::string> cpu_brand() override { return brand_; }
  std::optional<std::string> cpu_vendor() override { return vendor_; }
  std::optional<std::uint32_t> physical_cores() override { return physical_; }
  std::optional<std::uint32_t> logical_cores() override { return logical_; }
  host_facts::OsNumbers os_numbers() override { return {}; }
  std::optional<std::string> os_build() override { return std::nullopt; }
};

// The name falls back from brand to model to "Unknown". A reported vendor wins as it stands, as in
// the last row, where "GenuineIntel" beats the "Intel" found in the brand; without one, the
// manufacturer is searched for in the text.
TEST(MachineInfo, CpuManufacturerFallbacks) {
  struct Case {
    std::optional<std::string> model, brand, vendor;
    std::string name, manufacturer;
  };
  const Case cases[] = {
      {"MacBookPro18,1", "Apple M1 Pro", std::nullopt, "Apple M1 Pro", "Apple"},
      {"x", "Intel(R) Core(TM) i7", std::nullopt, "Intel(R) Core(TM) i7", "Intel"},
      {"x", "AMD Ryzen 9 7950X", std::nullopt, "AMD Ryzen 9 7950X", "AMD"},
      {"x", "AMD Ryzen with Intel inside", std::nullopt, "AMD Ryzen with Intel inside", "Intel"},  // order of tests
      {"Mac14,2", std::nullopt, std::nullopt, "Mac14,2", "Unknown"},  // the model stands in for the brand
      {"amd-box", std::nullopt, std::nullopt, "amd-box", "Unknown"},  // case-sensitive
      {std::nullopt, std::nullopt, std::nullopt, "Unknown", "Unknown"},
      {"x", "Intel", "GenuineIntel", "Intel", "GenuineIntel"},
  };
  for (const auto& c : cases) {
    FakeFacts f;
    f.model_ = c.model;
    f.brand_ = c.brand;
    f.vendor_ = c.vendor;
    const auto info = machine::machine_info(f, std::make_shared<cg::RecordingDisplayList>());
    EXPECT_EQ(info.cpu_info.name, c.name);
    EXPECT_EQ(info.cpu_info.manufacturer, c.manufacturer) << c.name;
    EXPECT_EQ(info.model, c.model.value_or("Unknown"));
  }
}

TEST(MachineInfo, FixedValuesAndDisplays) {
  FakeFacts f;
  f.memory_ = 8ull << 30;
  f.physical_ = 4;
  f.logical_ = 8;
  cg::FakeDisplay d;
  d.id = 3;
  d.screen = {3, "Panel"};
  // The mode has 2560x1600 pixels but 1280x800 logical units. Resolution is expected in pixels,
  // while the computed DPI uses the logical width: 286 mm is about 11.26 inches, and 1280 / 11.26
  // gives roughly 113.7.
  d.current_mode = cg::ModeInfo{2560, 1600, 1280, 800, 60.0, 0, std::nullopt};
  d.size_mm = {286.0, 179.0};
  auto displays = std::make_shared<cg::RecordingDisplayList>(std::vector<cg::FakeDisplay>{d}, 3);
  ScopedCapture capture;
  const auto info = machine::machine_info(f, displays);
  EXPECT_EQ(info.cpu_info.count, 1u);
  EXPECT_EQ(info.cpu_info.core_count, 4u);
  EXPECT_EQ(info.cpu_info.logical_core_count, 8u);
  EXPECT_EQ(info.cpu_info.architecture, machine::build_architecture());
  EXPECT_TRUE(info.gpus.empty());
  EXPECT_EQ(info.total_memory_bytes, 8ull << 30);
  EXPECT_EQ(info.manufacturer, "Unknown");
  ASSERT_EQ(info.monitors.size(), 1u);
  EXPECT_EQ(info.monitors[0].name, "Panel");
  EXPECT_EQ(info.monitors[0].resolution, (tessa_monitor::IntSize{2560, 1600}));
  EXPECT_DOUBLE_EQ(info.monitors[0].dpi.computed.width, 1280 / (286.0 / 25.4));
  EXPECT_FALSE(info.monitors[0].vcp_info.capabilities_success);
  // EDID packs a vendor id as three five-bit letters with 1 standing for A, so zeroed data decodes
  // to "@@@" and not to an empty text.
  EXPECT_EQ(info.monitors[0].vendor_info.vendor_id, "@@@");
  // The missing-EDID message may or may not be logged, but a record with any other text fails the
  // test.
  EXPECT_TRUE(capture.records().empty() || capture.count("No EDID found, returning empty data") == capture.records().size());

  const std::string j = sorvik_utils::json::encode(info).value();
  EXPECT_TRUE(j.starts_with(R"({"manufacturer":"Unknown",)")) << j;
  // The architecture depends on the build target, so the expected fragment is assembled at run
  // time and the JSON is checked piecewise.
  EXPECT_NE(j.find(fmt::format(R"("architecture":"{}")", machine::to_string(machine::build_architecture()))), std::string::npos) << j;
  EXPECT_NE(j.find(R"("vendor_info":{"vendor_id":"@@@",)"), std::string::npos) << j;
  // The doubled closing brace pins two things: an empty map is written as {} and it is the last
  // member of its object.
  EXPECT_NE(j.find(R"("opcode_successes":{}})"), std::string::npos) << j;
}

TEST(MachineInfo, NoDisplaysLogsNothingAndAFailedEnumerationLogsOnce) {
  FakeFacts f;
  {
    // The inner scope ends this capture before the second one starts, so the two cases cannot see
    // each other's records.
    ScopedCapture capture;
    EXPECT_TRUE(machine::machine_info(f, std::make_shared<cg::RecordingDisplayList>()).monitors.empty());
    EXPECT_TRUE(capture.records().empty());
  }
  auto broken = std::make_shared<cg::RecordingDisplayList>();
  // A display failure must not fail the whole query: machine_info still returns, with no monitors,
  // and the cause appears in a single error record.
  broken->set_connection_error(cg::kInvalidConnection);
  ScopedCapture capture;
  EXPECT_TRUE(machine::machine_info(f, broken).monitors.empty());
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, sorvik_utils::log::Level::Error);
  EXPECT_TRUE(records[0].message.starts_with("Error querying monitors: Error with monitor API: CGError(1002)"))
      << records[0].message;
}

// Needs a Linux host with readable memory and processor facts. The model is merely non-empty,
// because "Unknown" is a valid answer in a virtual machine or container.
TEST(MachineInfo, ThisMachine) {
  const auto info = machine::machine_info();
  EXPECT_NE(info.model, "");
  EXPECT_GT(info.total_memory_bytes, 0u);
  EXPECT_GE(info.cpu_info.logical_core_count, info.cpu_info.core_count);
  EXPECT_GT(info.cpu_info.logical_core_count, 0u);
  const auto v = system_version();
  EXPECT_EQ(v.system, System::Linux);
  EXPECT_GT(v.version.major, 0);
  EXPECT_TRUE(v.to_string().starts_with("Linux "));
}

// A default-constructed value says "Unavailable", which keeps it distinct from the "Unknown" that
// machine_info gives for a fact it looked for and did not find.
TEST(MachineInfo, DefaultValue) {
  const machine::MachineInfo m;
  EXPECT_EQ(m.manufacturer, "Unavailable");
  EXPECT_EQ(m.model, "Unavailable");
  EXPECT_EQ(m.cpu_info.architecture, machine::CpuArch::Unknown);
}

}  // namespace
}  // namespace tessa_sysinfo
