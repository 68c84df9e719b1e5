/*
 * Runs the monitor manager against a fake display list, a temporary directory in place of the
 * backlight files, and a queue whose clock the test moves by hand. Levels travel in a circle: the
 * tests or FileWriter write the brightness file, and the manager's next read sees the result.
 * SetUp builds the manager last, because it takes the list, the writer, the queue and the log.
 */
#include "app/libs/MonitorManagement/qx_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "framework/Foundation/tests/log_recorder.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::monitor_management {
namespace {

namespace cg = platform::coregraphics;
namespace fs = std::filesystem;

// Writes land in the fixture's sysfs file, as logind would put them there.
struct FileWriter final : platform::iokit::BrightnessWriter {
  explicit FileWriter(fs::path root) : root(std::move(root)) {}
  std::int32_t setBrightness(const std::string& device, std::uint32_t value) override {
    // The temporary stream closes at the end of the statement, so the new level is in the file
    // before anything reads it back.
    std::ofstream(root / device / "brightness") << value << "\n";
    writes.push_back(value);
    return platform::iokit::kIOReturnSuccess;
  }
  fs::path root;
  std::vector<std::uint32_t> writes;
};

// The model number follows from the ID, 0x100 + 2 = 0x102 for display 2, so displays differ even
// when their serials are equal.
cg::FakeDisplay display(cg::DisplayId id, std::uint32_t serial, std::string name) {
  cg::FakeDisplay d;
  d.id = id;
  d.screen = {id, name};
  d.vendor_number = 0x4C2D;
  d.model_number = 0x100 + id;
  d.serial_number = serial;
  d.edid = std::vector<std::uint8_t>(128, 0);
  d.product_name = name;
  return d;
}

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removes what an interrupted earlier run with the same process ID may have left.
    fs::remove_all(root_);
    fs::create_directories(root_ / "intel_backlight");
    // With a maximum of 100, the level 40 set next reads as 0.4.
    std::ofstream(root_ / "intel_backlight" / "max_brightness") << "100\n";
    setLevel(40);
    writer_ = std::make_shared<FileWriter>(root_);
    // The panel has no serial; the external display does and has no backlight.
    list_->set_displays({display(1, 0, "Panel"), display(2, 5, "External")}, 1);
    // The writer must exist by now, since the parameters take it here. The lambda accepts service
    // 1 alone, which is the panel's.
    manager_.emplace(QXMonitorEnvironment{
        list_,
        std::make_shared<const platform::iokit::DisplayParameters>(platform::iokit::DisplayParametersOptions{
            root_, writer_, [](std::uint32_t service) { return service == 1; }}),
        queue_, log_.sink()});
  }
  void TearDown() override { fs::remove_all(root_); }
  void setLevel(int level) { std::ofstream(root_ / "intel_backlight" / "brightness") << level << "\n"; }

  // The process ID keeps test runs at the same time out of each other's directories.
  fs::path root_ = fs::temp_directory_path() / ("monitors-" + std::to_string(::getpid()));
  std::shared_ptr<cg::RecordingDisplayList> list_ = std::make_shared<cg::RecordingDisplayList>();
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_ = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<FileWriter> writer_;
  framework::foundation::testing::LogRecorder log_;
  // Optional because the manager can be built only in SetUp, once its parts are ready.
  std::optional<QXMonitorManager> manager_;
};

TEST_F(MonitorTest, SnapshotHoldsReadableMonitorsAndRestoresByNameAndId) {
  const auto monitors = manager_->allMonitors().value();
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(monitors[0].servicePort(), 1u);
  EXPECT_EQ(monitors[1].servicePort(), 2u);
  const auto snapshot = manager_->monitorBrightnessSnapshot().value();
  ASSERT_EQ(snapshot.size(), 1u) << "the external display cannot be read";
  // The lookup key has port 0 while the listed panel has port 1; it is found because the port
  // plays no part in equality or the hash.
  EXPECT_FLOAT_EQ(snapshot.at(QXMonitor("Panel", 1, 0)), 0.4f);
  EXPECT_EQ(log_.messages().back().rfind("Error reading brightness of monitor External: ", 0), 0u);

  // Moves the level away from the stored one, so that the restore has something to do.
  setLevel(90);
  manager_->restoreMonitorBrightnessSnapshot(snapshot, std::chrono::seconds(2));
  // Posting the restore must write nothing until the queue's clock reaches two seconds.
  EXPECT_TRUE(writer_->writes.empty());
  queue_->advance(std::chrono::seconds(2));
  // The stored 0.4 is turned back into a device level: 0.4 * 100 = 40.
  EXPECT_EQ(writer_->writes, (std::vector<std::uint32_t>{40}));
  EXPECT_EQ(log_.messages().back(), "Restoring brightness level of 0.4 for Panel");

  manager_->restoreMonitorBrightnessSnapshot(snapshot);
  // The first restore put 40 back into the file, so the level now reads 0.4 again and the number
  // of writes stays at one.
  EXPECT_EQ(writer_->writes.size(), 1u);
  EXPECT_EQ(log_.messages().back(), "NOT restoring brightness for Panel because it is already set correctly");
}

TEST_F(MonitorTest, RegistryMatchWithoutSerialNeedsSerialZero) {
  using E = platform::iokit::DisplayRegistryEntry;
  // Carries the vendor and model of display 2 under service 7, so only the serial decides the
  // match.
  const std::vector<E> registry = {E{7, 0x4C2D, 0x102, std::nullopt, {}}};
  EXPECT_EQ(QXMonitorManager::IOServicePortFromCGDisplayID(2, *list_, registry), 0u);  // serial 5
  list_->set_displays({display(1, 0, "Panel"), display(2, 0, "External")}, 1);
  // With serial 0 the same display now matches the entry that has none.
  EXPECT_EQ(QXMonitorManager::IOServicePortFromCGDisplayID(2, *list_, registry), 7u);

  EXPECT_TRUE(QXMonitor("A", 1, 0) == QXMonitor("A", 1, 9));
  EXPECT_FALSE(QXMonitor("A", 1, 0) == QXMonitor("B", 1, 0));
  // Monitors that compare equal must hash equally, or the snapshot map could not find them.
  EXPECT_EQ(QXMonitorHash()(QXMonitor("A", 1, 0)), QXMonitorHash()(QXMonitor("A", 1, 9)));

  list_->set_connection_error(cg::kInvalidConnection);
  // The failure to list the displays is passed on as no snapshot, not as an empty one.
  EXPECT_FALSE(manager_->monitorBrightnessSnapshot());
  EXPECT_EQ(log_.messages().back(), "CGGetOnlineDisplayList() failed to get display count");
}

}  // namespace
}  // namespace app::monitor_management
