// System controls by name over a fixture root, and the two text scans behind them.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/system_controls.h"

namespace platform::foundation {
namespace {

// Covers double quotes, single quotes and bare values. "VERSION" and "NAM" must be none although
// longer keys begin with them, and the line starting with # has the name "# VERSION_ID", which
// matches no key asked for.
TEST(SystemControlsText, OsReleaseValues) {
  const std::string text = "NAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nBUILD_ID=rolling\nID=debian\n# VERSION_ID=9\n";
  struct Case {
    const char* key;
    std::optional<std::string> value;
  } cases[] = {{"NAME", "Debian GNU/Linux"}, {"VERSION_ID", "12"}, {"BUILD_ID", "rolling"}, {"ID", "debian"},
               {"VERSION", std::nullopt}, {"NAM", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(os_release_value(text, c.key), c.value) << c.key;
}

// The tab before the colon has to be trimmed for the name to match, and the scan stops at the
// first match, so "Second" is not reached.
TEST(SystemControlsText, CpuinfoModelNameIsTheFirstOne) {
  EXPECT_EQ(cpuinfo_model_name("processor\t: 0\nmodel name\t: Example CPU @ 3.00GHz\nmodel name\t: Second\n"),
            "Example CPU @ 3.00GHz");
  // "model" alone is a different field and must not be taken for "model name".
  EXPECT_EQ(cpuinfo_model_name("processor\t: 0\nmodel\t: 85\n"), std::nullopt);
}

// A temporary folder that takes the place of "/" for the Linux controls. It is deleted with its
// contents on destruction, so it must outlive the controls that read from it.
struct FixtureRoot {
  FixtureRoot() {
    char pattern[] = "/tmp/system-controls-XXXXXX";
    root = ::mkdtemp(pattern);
  }
  ~FixtureRoot() { std::filesystem::remove_all(root); }
  // Creates the parent folders first, as opening a file does not. The temporary stream closes at
  // the end of its statement, so the text is on file before a control reads it.
  void write(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories((root / relative).parent_path());
    std::ofstream(root / relative) << text;
  }
  std::filesystem::path root;
};

TEST(LinuxSystemControls, ReadsEachNameFromItsSource) {
  FixtureRoot fixture;
  fixture.write("sys/class/dmi/id/product_name", "Example Book 14\n");
  fixture.write("proc/cpuinfo", "model name\t: Example CPU\n");
  fixture.write("etc/os-release", "NAME=Exampleix\nVERSION_ID=\"24.04\"\nBUILD_ID=b7\n");
  const LinuxSystemControls controls(fixture.root);
  // The hardware name comes from the kernel and not from the fixture, so the test asks uname
  // itself instead of expecting a fixed string.
  utsname info{};
  ASSERT_EQ(::uname(&info), 0);
  EXPECT_EQ(controls.string_for_name("hw.machine"), std::string(info.machine));
  // The file ends in a newline, which must not appear in the answer.
  EXPECT_EQ(controls.string_for_name("hw.model"), "Example Book 14");
  EXPECT_EQ(controls.string_for_name("machdep.cpu.brand_string"), "Example CPU");
  EXPECT_EQ(controls.string_for_name("kern.ostype"), "Exampleix");
  EXPECT_EQ(controls.string_for_name("kern.osproductversion"), "24.04");
  EXPECT_EQ(controls.string_for_name("kern.osversion"), "b7");
  EXPECT_EQ(controls.string_for_name("kern.unknown"), std::nullopt);
}

// Virtual machines and containers have no DMI product name (or an empty one): the model is then
// the machine's hardware name, never none.
TEST(LinuxSystemControls, MissingFilesGiveNoneOrTheKernelsOwnAnswers) {
  FixtureRoot fixture;
  const LinuxSystemControls controls(fixture.root);
  utsname info{};
  ASSERT_EQ(::uname(&info), 0);
  EXPECT_EQ(controls.string_for_name("hw.model"), std::string(info.machine));
  // Now the file exists but trims to nothing, which must give the same fallback as a missing file.
  fixture.write("sys/class/dmi/id/product_name", " \n");
  EXPECT_EQ(controls.string_for_name("hw.model"), std::string(info.machine));
  EXPECT_EQ(controls.string_for_name("machdep.cpu.brand_string"), std::nullopt);
  EXPECT_EQ(controls.string_for_name("kern.ostype"), std::nullopt);
  // Without an os-release file the build falls back on the kernel release, whereas the type above
  // has no substitute.
  EXPECT_EQ(controls.string_for_name("kern.osversion"), std::string(info.release));
}

// The fake against the Linux controls, one contract over both: each machine as files for the Linux
// side and as the table a test writes for the fake. What a caller sees: the names a machine always
// answers are answered, from the kernel where the files are missing; the rest are none there.
struct Machine {
  const char* name;
  // Written below the fixture root for the Linux controls; the fake does not see these.
  std::map<std::string, std::string> files;  // relative path: text
  // The same machine as the fake is given it, keyed by control name and already without quotes and
  // newlines.
  std::map<std::string, std::string, std::less<>> table;
  // A none here is checked too: it demands that the control has no answer.
  std::map<std::string, std::optional<std::string>> expected;  // exact answers; others only present
};

// Three machines: one without files, one with all the sources, and one whose os-release lacks
// BUILD_ID. The last leaves kern.osversion out of its expected answers, because the fallback
// differs between the real kernel and the fake's fixed release.
const Machine kMachines[] = {
    {"bare", {}, {}, {{"kern.ostype", std::nullopt}, {"machdep.cpu.brand_string", std::nullopt}}},
    {"full",
     {{"sys/class/dmi/id/product_name", "Example Book 14\n"},
      {"proc/cpuinfo", "model name\t: Example CPU\n"},
      {"etc/os-release", "NAME=Exampleix\nVERSION_ID=\"24.04\"\nBUILD_ID=b7\n"}},
     {{"hw.model", "Example Book 14"},
      {"machdep.cpu.brand_string", "Example CPU"},
      {"kern.ostype", "Exampleix"},
      {"kern.osproductversion", "24.04"},
      {"kern.osversion", "b7"}},
     {{"hw.model", "Example Book 14"},
      {"machdep.cpu.brand_string", "Example CPU"},
      {"kern.ostype", "Exampleix"},
      {"kern.osproductversion", "24.04"},
      {"kern.osversion", "b7"}}},
    {"os-release without a build",
     {{"etc/os-release", "NAME=Exampleix\nVERSION_ID=12\n"}},
     {{"kern.ostype", "Exampleix"}, {"kern.osproductversion", "12"}},
     {{"kern.ostype", "Exampleix"}, {"kern.osproductversion", "12"}}},
};

// One way to build controls for a machine, with the name that labels its test runs.
struct ControlsImplementation {
  std::string name;
  std::function<std::unique_ptr<SystemControls>(const Machine&, const FixtureRoot&)> make;
};

// googletest finds this by argument-dependent lookup, so it must stay in the type's namespace.
// Failures then show the name instead of the object's raw bytes.
void PrintTo(const ControlsImplementation& implementation, std::ostream* out) { *out << implementation.name; }

// Adds nothing to the base; it ties the parameter type to the suite name that TEST_P and the
// instantiation share.
class SystemControlsContract : public ::testing::TestWithParam<ControlsImplementation> {};

TEST_P(SystemControlsContract, TheNamesAMachineAlwaysAnswersAreAnsweredAndTheRestAsItsFilesSay) {
  for (const Machine& machine : kMachines) {
    SCOPED_TRACE(machine.name);
    // A fresh root for each machine, so files of one cannot leak into the next. Declared before
    // `controls`, it is destroyed after them.
    FixtureRoot fixture;
    const auto controls = GetParam().make(machine, fixture);
    for (const char* always : {"hw.machine", "hw.model", "kern.osproductversion", "kern.osversion"}) {
      const auto value = controls->string_for_name(always);
      // ASSERT rather than EXPECT, because the checks below dereference the value.
      ASSERT_TRUE(value.has_value()) << always;
      EXPECT_FALSE(value->empty()) << always;
      // The first and last characters must not be white space. An empty value fails at the first
      // comparison, since the search gives npos, so size() - 1 is not evaluated for it.
      EXPECT_TRUE(value->find_first_not_of(" \t\r\n") == 0 && value->find_last_not_of(" \t\r\n") == value->size() - 1)
          << always << ": \"" << *value << "\"";
    }
    for (const auto& [name, value] : machine.expected) EXPECT_EQ(controls->string_for_name(name), value) << name;
    // Applies to the bare machine and the one without a build. Comparing two answers of the same
    // controls works for both implementations, whose hardware names may differ.
    if (!machine.expected.contains("hw.model")) {
      EXPECT_EQ(controls->string_for_name("hw.model"), controls->string_for_name("hw.machine"))
          << "without a product name the model is the hardware name";
    }
    EXPECT_EQ(controls->string_for_name("kern.unknown"), std::nullopt);
  }
}

// Runs the contract once for each implementation. The final function turns the parameter's name
// into the test name's suffix, so a failure shows whether "Linux" or "Fake" broke it.
INSTANTIATE_TEST_SUITE_P(
    LinuxAndFake, SystemControlsContract,
    ::testing::Values(ControlsImplementation{"Linux",
                                             [](const Machine& machine, const FixtureRoot& fixture) {
                                               // The files are written when the test calls `make`,
                                               // before the first control is read.
                                               for (const auto& [path, text] : machine.files) fixture.write(path, text);
                                               return std::unique_ptr<SystemControls>(new LinuxSystemControls(fixture.root));
                                             }},
                      ControlsImplementation{"Fake",
                                             [](const Machine& machine, const FixtureRoot&) {
                                               // The fixture goes unused: the fake answers from its
                                               // table and constants alone.
                                               return std::unique_ptr<SystemControls>(new FakeSystemControls(machine.table));
                                             }}),
    [](const ::testing::TestParamInfo<ControlsImplementation>& param_info) { return param_info.param.name; });

TEST(FakeSystemControls, AnswersItsTable) {
  // The table holds a model that differs from the built-in hardware name, which shows that an
  // entry replaces the default for its own name and leaves hw.machine alone.
  const FakeSystemControls fake(std::map<std::string, std::string, std::less<>>{{"hw.model", "Fake1,2"}});
  EXPECT_EQ(fake.string_for_name("hw.model"), "Fake1,2");
  EXPECT_EQ(fake.string_for_name("hw.machine"), FakeSystemControls::kMachine);
  EXPECT_EQ(fake.string_for_name("kern.osversion"), FakeSystemControls::kRelease);
  // The fake has no default for the type, just as a machine without os-release has none.
  EXPECT_EQ(fake.string_for_name("kern.ostype"), std::nullopt);
}

}  // namespace
}  // namespace platform::foundation
