/*
 * Runs whole command lines through run() and checks the exit status, the output and error text,
 * and what reached the fakes. Most tests build a Bench, whose session factory hands out its own
 * fake units, displays, clock and temporary firmware folder; the simulation tests use default or
 * simulated sessions instead. A Bench passes the same fakes to every run, so recorded reports and
 * sleeps add up within a test. Status 0 is success, 1 a command that failed and 2 a usage error.
 */
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "platform/coregraphics/recording_display_list.h"
#include "tessa_monitor/mock.h"
#include "vexa/testing/fake_mdp_unit.h"
#include "tessa_reporting/vexa.h"
#include "vexa/firmware.h"
#include "vexa/testing/fake_usbc_unit.h"
#include "vexa/testing/firmware_images.h"

namespace vexa_dongle {
namespace {

namespace fs = std::filesystem;
namespace cg = platform::coregraphics;
namespace hid = platform::iokit::hid;
using vexa::testing::FakeMdpUnit;
using vexa::testing::FakeUsbcUnit;

std::string golden(const char* name) {
  // A file that cannot be opened gives an empty string, so the trouble shows only where the text
  // is compared.
  std::ifstream in(std::string(VEXA_DONGLE_GOLDEN_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a run reaches, all fake: USB-C units, mDP units, an install folder, displays and a clock.
struct Bench {
  explicit Bench(std::vector<std::shared_ptr<FakeUsbcUnit>> usbc_units = {}, int mdp_units = 0)
      : usbc(vexa::testing::SimulatedUsbc::make(std::move(usbc_units))) {
    // Every mDP unit goes on the same connector and bus number, which is where the expected
    // "card0-DP-1 (/dev/i2c-5)" comes from.
    for (int i = 0; i < mdp_units; ++i) mdp.add_bus("card0-DP-1", 5, std::make_shared<FakeMdpUnit>());
    // mkdtemp writes the final name over the XXXXXX in place, so it needs a writable buffer. Each
    // bench gets a folder of its own this way.
    std::string pattern = (fs::temp_directory_path() / "vexa_dongle_XXXXXX").string();
    firmware = ::mkdtemp(pattern.data());
  }
  // Removes only the bench's own folder; a test that writes beside it has to clean up itself.
  ~Bench() { fs::remove_all(firmware); }

  // Fills the file with one repeated character, so that a test can tell from a single flash byte
  // which file was written.
  void add_file(const std::string& name, std::size_t bytes, char fill = 'x') const {
    std::ofstream(firmware / name, std::ios::binary) << std::string(bytes, fill);
  }
  SessionFactory sessions() {
    // Ignores the simulated kinds asked for and captures the bench by pointer, so the factory must
    // not outlive it. The last field stays null because the bench itself owns the fakes.
    return [this](const std::vector<std::string>&) {
      return Session{{usbc.environment, mdp.system()}, {}, firmware, displays, clock, nullptr};
    };
  }
  // The qualified name is needed, as this member hides the free function run.
  Outcome run(const std::vector<std::string>& args) { return vexa_dongle::run(args, sessions()); }

  vexa::testing::SimulatedUsbc usbc;
  vexa::testing::SimulatedMdpBuses mdp;
  fs::path firmware;
  std::shared_ptr<cg::RecordingDisplayList> displays = std::make_shared<cg::RecordingDisplayList>();
  std::shared_ptr<vexa::testing::VirtualClock> clock = std::make_shared<vexa::testing::VirtualClock>();
};

// The silicon ID is what `info` prints, so giving units different ones shows which of them a
// command chose.
std::shared_ptr<FakeUsbcUnit> usbc_unit(const std::string& path, std::uint32_t silicon_id = 0x2E100069) {
  auto unit = std::make_shared<FakeUsbcUnit>(vexa::testing::usbc_hid_info(path));
  unit->identity.silicon_id = silicon_id;
  return unit;
}

// One sentence for each kind searched, USB-C first; a run that finds one kind prints only the
// other kind's sentence.
constexpr std::string_view kNone =
    "No unit was found over HID (vendor 0x304C).\n"
    "No unit was found on the display connectors' DDC buses (I2C).\n";

// An empty list is a valid answer for `list`, while the other commands need a unit and fail. The
// text is the same in both cases and goes to the normal output, not to the error text.
TEST(VexaDongle, NoUnitListsCleanlyAndTheOtherCommandsFail) {
  Bench bench;
  const auto listed = bench.run({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, kNone);
  for (const auto& command : {"info", "firmware", "update"}) {
    const auto outcome = bench.run({command});
    EXPECT_EQ(outcome.status, 1) << command;
    EXPECT_EQ(outcome.out, kNone) << command;
  }
}

TEST(VexaDongle, AUnitThatCannotBeOpenedIsNamedWithItsError) {
  Bench bench({usbc_unit("/dev/hidraw4")});
  // Only opening is made to fail; the unit is still found, so the error can name its path.
  bench.usbc.api->opener = [](const std::string&) -> std::expected<std::shared_ptr<hid::Responder>, hid::HidError> {
    return std::unexpected(hid::HidError{"Permission denied"});
  };
  const auto outcome = bench.run({"info"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "Cannot open /dev/hidraw4: Vexa USB-C error: HID error: Permission denied\n"
            "See \"Dongle access\" in README.md for giving your user the dongle's device nodes.\n");
  // The opener still fails during this run, which shows that `list` can name a unit without
  // opening it.
  EXPECT_NE(bench.run({"list"}).out.find("USB-C unit at /dev/hidraw4"), std::string::npos);
}

TEST(VexaDongle, InfoChoosesTheUnitByNumberOrPath) {
  // Numbers count from 1 over both kinds, USB-C first: 1 and 2 are the hidraw units with silicon
  // IDs 1 and 2, and 3 is the mDP unit.
  Bench bench({usbc_unit("/dev/hidraw1", 1), usbc_unit("/dev/hidraw2", 2)}, 1);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string shows;
  };
  // Without a number or path the first unit is taken. Number 4 is one past the last unit, and a
  // choice that matches nothing fails with status 1 and not as a usage error.
  const Case cases[] = {
      {{"info"}, 0, "Silicon ID: 0x0000000000000001"},
      {{"info", "2"}, 0, "Silicon ID: 0x0000000000000002"},
      {{"info", "3"}, 0, "Vexa mDP Device"},
      {{"info", "--device", "/dev/hidraw2"}, 0, "Silicon ID: 0x0000000000000002"},
      {{"info", "4"}, 1, "There are 3 units; there is no unit 4.\n"},
      {{"info", "--device", "/dev/hidraw7"}, 1, "No unit was found at /dev/hidraw7.\n"},
  };
  for (const auto& c : cases) {
    const auto outcome = bench.run(c.args);
    EXPECT_EQ(outcome.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_NE(outcome.out.find(c.shows), std::string::npos) << ::testing::PrintToString(c.args) << outcome.out;
  }
  const auto listed = bench.run({"list"}).out;
  EXPECT_TRUE(listed.starts_with("USB-C unit at /dev/hidraw1: ")) << listed;
  // The leading newline in the needle demands that the unit's text starts a line of its own.
  EXPECT_NE(listed.find("\nUSB-C unit at /dev/hidraw2: "), std::string::npos) << listed;
  EXPECT_NE(listed.find("\nmDP unit on card0-DP-1 (/dev/i2c-5): "), std::string::npos) << listed;
  EXPECT_GT(listed.find("mDP unit"), listed.find("/dev/hidraw2")) << "USB-C units come first";
}

TEST(VexaDongle, UsageErrors) {
  Bench bench;
  // Beside unknown words and missing values, these hold options that exist but belong to another
  // command, such as --plan with `list` or --simulate with `find-screen`. One bad kind spoils a
  // whole list, as in "usbc,frob", and unit 0 is refused because numbering starts at 1.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"frob"}, {"list", "--device", "/dev/hidraw1"}, {"info", "--simulate"}, {"info", "--verbose"},
      {"list", "--simulate", "hdmi-over-carrier-pigeon"}, {"list", "--simulate", "usbc,frob"}, {"info", "0"},
      {"info", "two"}, {"update", "a.fw", "b.fw"}, {"find-screen", "--timeout", "soon"},
      {"find-screen", "--serial", "-1"}, {"find-screen", "--simulate", "usbc"}, {"firmware", "extra"}, {"test"},
      {"test", "--plan", "one"}, {"test", "--plan", "256"}, {"list", "--plan", "1"}};
  for (const auto& args : cases) {
    const auto outcome = bench.run(args);
    EXPECT_EQ(outcome.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(outcome.err.find("usage: vexa-dongle list"), std::string::npos) << ::testing::PrintToString(args);
  }
}

TEST(VexaDongle, SimulatedUnitsMatchTheGoldenOutput) {
  const auto sessions = default_sessions();
  struct Case {
    std::vector<std::string> args;
    std::string golden;
  };
  // The golden files hold only the found units' lines, so the sentence for the kind that was not
  // simulated is added here. The last case names mdp first and still expects the USB-C line first:
  // the order of the names does not matter.
  const Case cases[] = {
      {{"list", "--simulate", "usbc"}, golden("list_simulate_usbc.golden") +
                                           "No unit was found on the display connectors' DDC buses (I2C).\n"},
      {{"info", "--simulate", "usbc"}, golden("info_simulate_usbc.golden")},
      {{"list", "--simulate", "mdp"}, "No unit was found over HID (vendor 0x304C).\n" + golden("list_simulate_mdp.golden")},
      {{"info", "--simulate", "mdp"}, golden("info_simulate_mdp.golden")},
      {{"list", "--simulate", "mdp,usbc"}, golden("list_simulate_usbc.golden") + golden("list_simulate_mdp.golden")},
  };
  for (const auto& c : cases) {
    const auto outcome = run(c.args, sessions);
    EXPECT_EQ(outcome.status, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(outcome.out, c.golden) << ::testing::PrintToString(c.args);
  }
}

TEST(VexaDongle, FirmwareListsTheAttachedKindsInstallFilesBestFirst) {
  // An mDP unit is attached in both rounds. With a USB-C unit present that one comes first, so
  // only its kind's files are listed.
  for (const bool usbc : {true, false}) {
    Bench bench(usbc ? std::vector{usbc_unit("/dev/hidraw1")} : std::vector<std::shared_ptr<FakeUsbcUnit>>{}, 1);
    // The version parts compare as numbers: 1.10.0 beats 1.2.0 because 10 is greater than 2,
    // although text order would put "1_2" above "1_10". The build, shown in parentheses, does not
    // outweigh them, so build 1 of 1.10.0 comes before build 10 of 1.2.0.
    bench.add_file("vexa-usbc-1_2_0_10.fw", 1);
    bench.add_file("vexa-usbc-1_10_0_1.fw", 1);
    bench.add_file("vexa-mdp-1_0_0_5.fw", 1);
    const auto outcome = bench.run({"firmware"});
    EXPECT_EQ(outcome.status, 0);
    const auto header = fmt::format("Firmware for the {} unit in {}, best first:\n", usbc ? "USB-C" : "mDP",
                                    bench.firmware.string());
    EXPECT_EQ(outcome.out, header + (usbc ? "  vexa-usbc-1_10_0_1.fw  1.10.0 (1) 0\n  vexa-usbc-1_2_0_10.fw  1.2.0 (10) 0\n"
                                          : "  vexa-mdp-1_0_0_5.fw  1.0.0 (5) 0\n"));
  }
  // A unit without any file for it is a failure, unlike an empty `list`.
  Bench empty({usbc_unit("/dev/hidraw1")});
  const auto none = empty.run({"firmware"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "No firmware found for the USB-C unit in " + empty.firmware.string() + ".\n");
}

TEST(VexaDongle, UpdateWritesTheBestOrTheNamedInstallFileThenResets) {
  const std::size_t whole = vexa::device::usbc::flash::get_total_size();
  // The round without a name expects the higher version, 1.5.0. The other names 1.4.0 and gets it,
  // so a named file is written even when a better one is in the folder.
  for (const char* named : {"", "vexa-usbc-1_4_0_1.fw"}) {
    auto unit = usbc_unit("/dev/hidraw1");
    Bench bench({unit});
    bench.add_file("vexa-usbc-1_4_0_1.fw", whole, 'a');
    bench.add_file("vexa-usbc-1_5_0_1.fw", whole, 'b');
    const std::string chosen = *named ? named : "vexa-usbc-1_5_0_1.fw";
    auto args = std::vector<std::string>{"update"};
    if (*named) args.push_back(named);
    const auto outcome = bench.run(args);
    // Stops the test here on failure, since the checks below mean nothing without a finished
    // update.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(outcome.out.starts_with("Updating the USB-C unit at /dev/hidraw1 with " + chosen)) << outcome.out;
    EXPECT_NE(outcome.out.find("Progress: 50%\n"), std::string::npos);
    EXPECT_NE(outcome.out.find("Progress: 100%\nResetting the unit\n  Unit type: Usbc\n"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("Hardware ID: "), std::string::npos);
    const auto plan = vexa::device::usbc::flash::row_plan(vexa::device::ActiveFirmwareImage::Image1);
    ASSERT_TRUE(plan);
    // The plan's first row times the row size is a byte offset into the fake's flash. The fill
    // letter found there, 'a' or 'b', proves which file's bytes were written.
    EXPECT_EQ(unit->flash[plan->start * vexa::device::usbc::flash::kRowSize], *named ? 'a' : 'b');
  }
}

// Only a whole image from the install folder ever reaches the unit.
TEST(VexaDongle, UpdateRefusesOtherFilesAndSendsNothing) {
  Bench bench({usbc_unit("/dev/hidraw1")});
  // The only USB-C file in the folder, so a plain `update` picks it and must then refuse it for
  // its 1000 bytes.
  bench.add_file("vexa-usbc-1_6_0_1.fw", 1000);
  // Has the full size of a USB-C image, so its refusal can only come from its name being for the
  // other kind.
  bench.add_file("vexa-mdp-1_0_0_5.fw", vexa::device::usbc::flash::get_total_size());
  // This file really exists one level above the folder, so the two cases that reach for it by
  // relative and absolute path are not refused merely because nothing is there.
  std::ofstream(bench.firmware.parent_path() / "vexa-usbc-9_0_0_1.fw") << "planted";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string folder = bench.firmware.string();
  const std::string not_there = " in " + folder + " (see `vexa-dongle firmware`).\n";
  const Case cases[] = {
      {{"update"}, "Refusing vexa-usbc-1_6_0_1.fw: it holds 1000 bytes, not the 131072 bytes of a whole flash image; "
                   "nothing was sent.\n"},
      {{"update", "vexa-mdp-1_0_0_5.fw"}, "No USB-C firmware file named vexa-mdp-1_0_0_5.fw" + not_there},
      {{"update", "../vexa-usbc-9_0_0_1.fw"}, "No USB-C firmware file named ../vexa-usbc-9_0_0_1.fw" + not_there},
      {{"update", (bench.firmware.parent_path() / "vexa-usbc-9_0_0_1.fw").string()},
       "No USB-C firmware file named " + (bench.firmware.parent_path() / "vexa-usbc-9_0_0_1.fw").string() + not_there},
  };
  for (const auto& c : cases) {
    const auto outcome = bench.run(c.args);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.err);
    // The log is shared by all cases of this bench, so a report sent by an earlier case would show
    // up here too.
    EXPECT_TRUE(bench.usbc.log->reports().empty()) << ::testing::PrintToString(c.args);
  }
  // Lies outside the bench's folder, so the destructor does not remove it.
  fs::remove(bench.firmware.parent_path() / "vexa-usbc-9_0_0_1.fw");

  Bench mdp({}, 1);
  const auto refused = mdp.run({"update"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "Cannot update the mDP unit on /dev/i2c-5: Firmware update error\n");
}

// Displays made here differ only in id and serial number, which leaves the serial as the one EDID
// value a search can tell them apart by.
cg::FakeDisplay trn_display(cg::DisplayId id, std::uint32_t serial) {
  cg::FakeDisplay d;
  d.id = id;
  d.screen = {id, "Vexa Display"};
  d.pixels_wide = 1920;
  d.pixels_high = 1080;
  d.edid = tessa_monitor::mock::MockOptions::with_pixel_res(1920, 1080)
               .vendor_info_with({"TRN", 100, serial, 0, 2021})
               .edid();
  return d;
}

TEST(VexaDongle, FindScreenReportsTheScreenTheTimeOutOrTheDisplayError) {
  Bench bench;
  bench.displays->set_displays({trn_display(1, 10002), trn_display(2, 10001)}, 1);
  // The wanted serial is on the second display, so the search must pass over the first. A time-out
  // of 0 still allows one look.
  const auto found = bench.run({"find-screen", "--serial", "10001", "--timeout", "0"});
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, "Found Vexa Display: make TRN, product 100, serial 10001\n");

  const auto timed_out = bench.run({"find-screen", "--serial", "7", "--timeout", "1"});
  EXPECT_EQ(timed_out.status, 1);
  EXPECT_EQ(timed_out.err, "Search timeout, no Vexa detected\n");
  // The clock is virtual and keeps its record across runs, so the same total of 2 further down
  // shows that the failed run added no wait.
  EXPECT_EQ(bench.clock->sleeps().size(), 2u);

  bench.displays->set_connection_error(1002);
  const auto failed = bench.run({"find-screen"});
  EXPECT_EQ(failed.status, 1);
  // Asks only that a display error is not reported as a time-out, and leaves its wording open.
  EXPECT_NE(failed.err, "Search timeout, no Vexa detected\n");
  EXPECT_EQ(bench.clock->sleeps().size(), 2u) << "no wait after a failed enumeration";
}

TEST(VexaDongle, ImageShowsTheFormVersionAndIntegrity) {
  Bench bench;
  namespace fw = vexa::firmware;
  const fs::path plain = bench.firmware / "plain.bin";
  const fs::path signed_set = bench.firmware / "signed.bin";
  const fs::path container = bench.firmware / "container.bin";
  auto set = fw::decrypted::DecryptedFirmware::from_bytes(vexa::testing::plain_image_set());
  // The order matters: this copy is written before sign_contents changes the set in memory, which
  // is why its integrity sums are expected to fail and those of the second file to pass.
  ASSERT_TRUE(set->write_to_file(plain).has_value());
  ASSERT_TRUE(set->sign_contents().has_value());
  ASSERT_TRUE(set->write_to_file(signed_set).has_value());
  const std::vector<std::uint8_t> key(16, 7);
  // Moves the set into the container, so this has to come after both plain files are written.
  auto enciphered = fw::Firmware::encrypt(std::make_unique<fw::decrypted::DecryptedFirmware>(std::move(*set)), key);
  ASSERT_TRUE((*enciphered)->write_to_file(container).has_value());

  const auto info = vexa::testing::image_info(4096, 10, 42).to_string();
  const auto unsigned_out = bench.run({"image", plain.string()});
  EXPECT_EQ(unsigned_out.status, 0);
  EXPECT_EQ(unsigned_out.out, "Plain image set\nVersion: 10.2.3, Build 42\nImage 1:" + info + "\nImage 2:" + info +
                                  "\nImage 1 integrity sum: fails\nImage 2 integrity sum: fails\n");
  EXPECT_NE(bench.run({"image", signed_set.string()}).out.find("Image 1 integrity sum: passes\nImage 2 integrity sum: passes\n"),
            std::string::npos);
  // The command line carries no key, yet the version and the unit type are shown.
  EXPECT_EQ(bench.run({"image", container.string()}).out,
            "Enciphered container\nVersion: 10.2.3, Build 42\nUnit type: hdmi\n"
            "Integrity: CRC only (proves neither integrity nor origin)\n");

  const auto missing = bench.run({"image", (bench.firmware / "none.bin").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Cannot read " + (bench.firmware / "none.bin").string() + ": Input firmware file not found\n");
  // A missing argument is a usage error with status 2, while a missing file above gives 1.
  EXPECT_EQ(bench.run({"image"}).status, 2);
}

// Plans on simulated units with a whole-flash image in the bench's firmware folder: the unit's
// screen comes and goes as a real one does, every wait on virtual time.
TEST(VexaDongle, TestPlansOnSimulatedUnits) {
  Bench bench;
  bench.add_file("vexa-usbc-1_5_0_4000.fw", vexa::device::usbc::flash::get_total_size());
  // Each run gets fresh simulated units, so no plan sees what an earlier one did. Only the
  // firmware folder is replaced, which keeps the run independent of the files installed on the
  // machine.
  const SessionFactory with_image = [&](const std::vector<std::string>& kinds) {
    auto session = simulated_session(kinds);
    session.firmware_folder = bench.firmware;
    return session;
  };
  for (const char* kind : {"usbc", "mdp"}) {
    for (const char* plan : {"1", "2"}) {
      const auto outcome = run({"test", "--plan", plan, "--simulate", kind}, with_image);
      EXPECT_EQ(outcome.status, 0) << kind << " plan " << plan << "\n" << outcome.out;
      EXPECT_EQ(outcome.out.find(": FAIL"), std::string::npos) << kind << " plan " << plan << "\n" << outcome.out;
      // The report is the last line of the output. The search starts at size - 2 to skip the final
      // newline: in "a\n{}\n", 5 characters long, it starts at 3, finds the newline at 1 and takes
      // "{}\n" from 2 on. The next line cuts off the trailing newline before parsing.
      const auto json = outcome.out.substr(outcome.out.rfind('\n', outcome.out.size() - 2) + 1);
      const auto report = tessa_reporting::vexa::from_json(json.substr(0, json.size() - 1));
      ASSERT_TRUE(report.has_value()) << json;
      EXPECT_EQ(report->result, "OK");
    }
  }

  // The screen never shows: the display steps fail, the plan goes on to its end.
  const auto unseen = run({"test", "--plan", "1", "--simulate", "usbc:noscreen"}, with_image);
  EXPECT_EQ(unseen.status, 1);
  EXPECT_NE(unseen.out.find("6/11 Set Display (Enable): FAIL - Timed out waiting for display delta: 1\n"),
            std::string::npos)
      << unseen.out;
  // The last step still reports OK after the failed display step, but the overall result becomes
  // FAIL.
  EXPECT_NE(unseen.out.find("11/11 Set LED Mode (Mode: Off): OK"), std::string::npos) << unseen.out;
  EXPECT_NE(unseen.out.find("\"result\":\"FAIL\""), std::string::npos);

  // No image: the update is fatal, the rest of the plan stays pending and the run fails.
  const auto no_image = run({"test", "--plan", "1", "--simulate", "usbc"}, [](const std::vector<std::string>& kinds) {
    auto session = simulated_session(kinds);
    // An empty optional is the case of a program that does not know its own folder.
    session.firmware_folder.reset();
    return session;
  });
  EXPECT_EQ(no_image.status, 1);
  // The "{" right after the newline demands that the report follows step 2 directly, so no later
  // step has printed anything.
  EXPECT_NE(no_image.out.find("2/11 Firmware Update (Best): FAIL - FW file not found: No firmware found\n{"),
            std::string::npos)
      << no_image.out;
  EXPECT_NE(no_image.out.find("{\"status\":\"Pending\",\"name\":\"Identity\""), std::string::npos);

  EXPECT_EQ(run({"test", "--plan", "3", "--simulate", "usbc"}, default_sessions()).out,
            golden("test_plan3_simulate_usbc.golden"));
  // The bench has no units, so the plan fails with the same text as the other commands.
  const auto none = bench.run({"test", "--plan", "3"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, kNone);
}

}  // namespace
}  // namespace vexa_dongle
