// The display connectors' I2C buses. No /dev/i2c-* node exists on the machines these tests run on,
// so neither the Linux buses nor the recording fake meet a device: the Linux side is checked
// against a sysfs and /dev tree of files (which adapters are listed, the errno a failed
// transaction carries), and the fake is held to the bytes one level above the I2C_RDWR call,
// each transaction's address, written bytes and read length.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/iokit/i2c/i2c_buses.h"

namespace platform::iokit::i2c {
namespace {

namespace fs = std::filesystem;

// A sysfs and /dev stand-in under a fresh folder, removed afterwards.
class SysfsTree {
 public:
  SysfsTree() {
    std::string pattern = (fs::temp_directory_path() / "i2c-sysfs-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(dev());
  }
  ~SysfsTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  LinuxPaths paths() const { return {root_ / "sys", dev()}; }
  fs::path dev() const { return root_ / "dev"; }
  fs::path drm() const { return root_ / "sys" / "class" / "drm"; }

  // An adapter device folder, as the kernel keeps it under devices/.
  fs::path adapter(const std::string& parent, int n) const {
    const fs::path path = root_ / "sys" / "devices" / parent / ("i2c-" + std::to_string(n));
    fs::create_directories(path);
    return path;
  }
  fs::path connector(const std::string& name) const {
    fs::create_directories(drm() / name);
    return drm() / name;
  }
  void ddc_link(const std::string& name, const fs::path& adapter) const {
    fs::create_directory_symlink(adapter, connector(name) / "ddc");
  }

 private:
  fs::path root_;
};

TEST(LinuxI2cBuses, ListsOnlyDisplayConnectorAdaptersInConnectorOrder) {
  SysfsTree tree;
  // An SMBus adapter (memory chips, sensors) is an i2c adapter of the machine, not of a connector.
  tree.adapter("pci0000:00/0000:00:1f.4", 0);
  fs::create_directories(tree.paths().sysfs / "class" / "i2c-dev" / "i2c-0");
  tree.ddc_link("card0-HDMI-A-1", tree.adapter("pci0000:00/0000:00:02.0", 3));
  // A DisplayPort connector: its AUX-channel adapter sits in its own folder and its ddc link
  // points at that same adapter; it is listed once.
  fs::create_directories(tree.connector("card0-DP-10") / "i2c-12");
  fs::create_directories(tree.connector("card0-DP-2") / "i2c-9");
  tree.ddc_link("card0-DP-2", tree.connector("card0-DP-2") / "i2c-9");
  // Not connectors: the card itself and the render node.
  tree.connector("card0");
  tree.connector("renderD128");
  fs::create_directories(tree.connector("card0-HDMI-A-2") / "i2c-14");  // only DP folders hold AUX adapters

  auto buses = linux_buses(tree.paths())->find_all();
  ASSERT_TRUE(buses) << buses.error();
  const std::vector<Bus> expected = {
      {"card0-DP-2", 9, tree.dev() / "i2c-9"},
      {"card0-DP-10", 12, tree.dev() / "i2c-12"},
      {"card0-HDMI-A-1", 3, tree.dev() / "i2c-3"},
  };
  EXPECT_EQ(*buses, expected);
}

TEST(LinuxI2cBuses, AMachineWithoutDisplayConnectorsHasNoBuses) {
  SysfsTree tree;
  tree.adapter("pci0000:00/0000:00:1f.4", 0);
  auto fixture = linux_buses(tree.paths())->find_all();
  ASSERT_TRUE(fixture);
  EXPECT_TRUE(fixture->empty());
  // This machine's own sysfs: nothing without a graphics driver, else only connector adapters.
  auto here = linux_buses()->find_all();
  ASSERT_TRUE(here) << here.error();
  if (!fs::exists("/sys/class/drm")) {
    EXPECT_TRUE(here->empty());
  }
  for (const auto& bus : *here) EXPECT_EQ(bus.connector.rfind("card", 0), 0u) << bus.connector;
}

TEST(LinuxI2cBuses, TransactionFailuresCarryTheirErrno) {
  SysfsTree tree;
  std::ofstream(tree.dev() / "i2c-4") << "not a character device";
  const auto buses = linux_buses(tree.paths());
  std::uint8_t frame[] = {0x02, 0x00, 0x02};
  std::uint8_t reply[21] = {};
  struct Case {
    const char* what;
    Bus bus;
    std::span<const std::uint8_t> write;
    std::span<std::uint8_t> read;
    Errno expected;
  };
  const Case cases[] = {
      {"missing node", {"card0-DP-1", 7, tree.dev() / "i2c-7"}, frame, reply, ENOENT},
      {"node that is no adapter", {"card0-DP-1", 4, tree.dev() / "i2c-4"}, frame, reply, ENOTTY},
      {"nothing to write or read", {"card0-DP-1", 4, tree.dev() / "i2c-4"}, {}, {}, EINVAL},
  };
  for (const auto& c : cases) {
    const auto result = buses->transact(c.bus, 0x7D, c.write, 0x7D, c.read);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.expected) << c.what;
  }
}

// The fake against the Linux buses, one level above the I2C_RDWR call: what no transaction can
// carry (nothing to write or read, a message longer than the kernel's 16-bit length) fails with
// EINVAL before any bus is touched, even one whose device would answer.
struct Implementation {
  std::string name;
  // The buses, over a fresh tree for the Linux side; `bus` names a bus each side knows.
  std::function<std::unique_ptr<Buses>(const SysfsTree& tree, const Bus& bus)> make;
};

void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }

class I2cBusesContract : public ::testing::TestWithParam<Implementation> {};

TEST_P(I2cBusesContract, WhatNoTransactionCarriesIsRefused) {
  SysfsTree tree;
  const Bus bus{"card0-DP-1", 5, tree.dev() / "i2c-5"};
  const auto buses = GetParam().make(tree, bus);

  const Bytes frame{0x51, 0x82, 0x01, 0x10};
  Bytes reply(11);
  const Bytes longest(0x10000, 0x00);
  Bytes longestRead(0x10000);
  struct Case {
    const char* what;
    std::span<const std::uint8_t> write;
    std::span<std::uint8_t> read;
  };
  const Case cases[] = {
      {"nothing to write or read", {}, {}},
      {"a write longer than a message carries", longest, reply},
      {"a read longer than a message carries", frame, longestRead},
  };
  for (const auto& c : cases) {
    const auto result = buses->transact(bus, 0x37, c.write, 0x37, c.read);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), EINVAL) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    LinuxAndRecording, I2cBusesContract,
    ::testing::Values(Implementation{"Linux", [](const SysfsTree& tree, const Bus&) { return linux_buses(tree.paths()); }},
                      Implementation{"Recording",
                                     [](const SysfsTree&, const Bus& bus) -> std::unique_ptr<Buses> {
                                       auto fake = std::make_unique<RecordingBuses>();
                                       fake->add_bus(bus, [](const RecordingBuses::Transaction& asked) {
                                         return RecordingBuses::Reply(Bytes(asked.read_length, 0x6E));
                                       });
                                       return fake;
                                     }}),
    [](const ::testing::TestParamInfo<Implementation>& param_info) { return param_info.param.name; });

TEST(RecordingI2cBuses, AnswersFromScriptThenResponderAndRecordsEveryTransaction) {
  RecordingBuses fake;
  const Bus unit{"card0-DP-1", 5, "/dev/i2c-5"};
  const Bus empty{"card0-HDMI-A-1", 6, "/dev/i2c-6"};
  fake.add_bus(unit, [](const RecordingBuses::Transaction& t) -> RecordingBuses::Reply {
    return Bytes(t.read_length, t.written.at(0));
  });
  fake.add_bus(empty);
  fake.script(unit, Bytes{0xAA});
  fake.script(unit, std::unexpected(EREMOTEIO));

  EXPECT_EQ(fake.find_all().value(), (std::vector<Bus>{unit, empty}));
  const std::uint8_t out[] = {0x42};
  std::uint8_t in[3] = {9, 9, 9};
  ASSERT_TRUE(fake.transact(unit, 0x7D, out, 0x7D, in));
  EXPECT_EQ(Bytes(in, in + 3), (Bytes{0xAA, 0x00, 0x00}));  // a short scripted reply is zero-filled
  EXPECT_EQ(fake.transact(unit, 0x7D, out, 0x7D, in).error(), EREMOTEIO);
  ASSERT_TRUE(fake.transact(unit, 0x7D, out, 0x7D, in));
  EXPECT_EQ(Bytes(in, in + 3), (Bytes{0x42, 0x42, 0x42}));
  EXPECT_EQ(fake.transact(empty, 0x50, out, 0x50, {}).error(), ENXIO);

  const auto recorded = fake.transactions();
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[3], (RecordingBuses::Transaction{empty, 0x50, Bytes{0x42}, 0x50, 0}));

  fake.fail_find_all(EACCES);
  EXPECT_EQ(fake.find_all().error(), EACCES);
}

}  // namespace
}  // namespace platform::iokit::i2c
