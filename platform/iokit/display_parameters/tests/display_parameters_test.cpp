/*
 * Checks the display registry, brightness parameters and logind writer without a real panel or
 * login session. Brightness tests point the injectable backlight root at a temporary tree and swap
 * in a writer that only records, so the chosen device and step value can be compared exactly. The
 * registry test feeds in a scripted display list. The bus test spawns its own dbus-daemon and
 * answers SetBrightness from a second thread, so calls made on the test thread cross a real bus;
 * the recorded calls are shared between both threads under a mutex.
 */
#include "platform/iokit/display_parameters/display_parameters.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/coregraphics/recording_display_list.h"

extern char** environ;

namespace platform::iokit {
namespace {

namespace fs = std::filesystem;

class BacklightTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes running at the same time out of each other's
    // trees; the removal below clears leftovers from an earlier process with the same id.
    root_ = fs::temp_directory_path() / ("backlight-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // The raw register driver sorts first by name; the firmware interface wins.
    device("amdgpu_bl0", "raw", "300", "1000");
    // The two usable devices give different fractions, 40/100 = 0.4 here against 300/1000 = 0.3
    // for the raw one, so a read shows which device was picked.
    device("zz_acpi_video0", "firmware", "40", "100");
    // Has the preferred type and sorts before zz_acpi_video0, so only its maximum of 0 rules it
    // out.
    device("broken", "firmware", "12", "0");
  }
  void TearDown() override { fs::remove_all(root_); }
  void device(const std::string& name, const std::string& type, const std::string& now, const std::string& max) {
    fs::create_directories(root_ / name);
    std::ofstream(root_ / name / "type") << type << "\n";
    std::ofstream(root_ / name / "brightness") << now << "\n";
    std::ofstream(root_ / name / "max_brightness") << max << "\n";
  }
  DisplayParameters parameters(std::shared_ptr<BrightnessWriter> writer) {
    // Treats service 1 alone as built in, which keeps these tests independent of an X server.
    return DisplayParameters({root_, std::move(writer), [](std::uint32_t service) { return service == 1; }});
  }
  fs::path root_;
};

// Leaves the tree untouched, so a successful write does not change what a later read returns.
struct RecordingWriter final : BrightnessWriter {
  std::int32_t setBrightness(const std::string& device, std::uint32_t value) override {
    writes.emplace_back(device, value);
    return kIOReturnSuccess;
  }
  std::vector<std::pair<std::string, std::uint32_t>> writes;
};

TEST_F(BacklightTree, ReadsAndWritesTheBuiltInPanelOnly) {
  auto writer = std::make_shared<RecordingWriter>();
  const auto p = parameters(writer);
  EXPECT_FLOAT_EQ(p.getFloatParameter(1, kIODisplayBrightnessKey).value(), 0.4f);
  EXPECT_EQ(p.getFloatParameter(2, kIODisplayBrightnessKey).error(), kIOReturnUnsupported);
  EXPECT_EQ(p.getFloatParameter(1, "contrast").error(), kIOReturnUnsupported);

  // 0.5 of the maximum 100 becomes step 50, and 7.0 is clamped to 1 and becomes step 100.
  EXPECT_EQ(p.setFloatParameter(1, kIODisplayBrightnessKey, 0.5f), kIOReturnSuccess);
  EXPECT_EQ(p.setFloatParameter(1, kIODisplayBrightnessKey, 7.0f), kIOReturnSuccess);  // clamped
  EXPECT_EQ(p.setFloatParameter(2, kIODisplayBrightnessKey, 0.5f), kIOReturnUnsupported);
  using W = std::pair<std::string, std::uint32_t>;
  // Comparing the whole list also proves that the refused write for service 2 never reached the
  // writer.
  EXPECT_EQ(writer->writes, (std::vector<W>{{"zz_acpi_video0", 50}, {"zz_acpi_video0", 100}}));
}

// With only a zero maximum left there is no fraction to compute, so the read must answer
// unsupported instead of dividing by it.
TEST_F(BacklightTree, NoUsableDeviceIsUnsupported) {
  fs::remove_all(root_);
  device("broken", "firmware", "12", "0");
  EXPECT_EQ(parameters(std::make_shared<RecordingWriter>()).getFloatParameter(1, kIODisplayBrightnessKey).error(),
            kIOReturnUnsupported);
}

TEST(DisplayRegistry, ListsDisplaysWithAnEdidAndDropsASerialOfZero) {
  std::vector<coregraphics::FakeDisplay> displays(3);
  for (std::uint32_t i = 0; i < 3; ++i) {
    displays[i].id = i + 1;
    displays[i].screen = {i + 1, "D"};
    displays[i].vendor_number = 0x10AC;
    displays[i].model_number = 0x40 + i;
    displays[i].serial_number = i == 0 ? 0 : 77;
  }
  // Only the first two displays get an EDID, so the third must be missing from the registry. The
  // block's content is not what the test checks: the expected numbers come from the fields set
  // above.
  displays[0].edid = displays[1].edid = std::vector<std::uint8_t>(128, 0);
  displays[1].product_name = "Panel";
  coregraphics::RecordingDisplayList list(displays, 1);
  const auto registry = display_registry(list);
  ASSERT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry[0].service, 1u);
  EXPECT_EQ(registry[0].productID, 0x40);
  EXPECT_FALSE(registry[0].serialNumber);
  EXPECT_EQ(registry[1].serialNumber, 77);
  EXPECT_EQ(registry[1].productName, "Panel");
}

// A private bus with a stand-in for logind's session object that records SetBrightness calls.
class PrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = fs::temp_directory_path() / ("bus-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(config_) << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                              "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                              "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The daemon prints its address to descriptor 1, which is made the write end of the pipe here.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string config_arg = "--config-file=" + config_.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
    const int spawned = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ);
    // The parent then closes its own write end; otherwise the read loop below would never see end
    // of file if the daemon exited without printing a line.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      GTEST_SKIP() << "dbus-daemon is not installed";
    }
    // Reading up to the newline also waits until the daemon has announced its address, so
    // connecting afterwards does not race its start.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(out[0]);
    ASSERT_FALSE(address_.empty());
    ASSERT_GE(sd_bus_new(&server_), 0);
    ASSERT_GE(sd_bus_set_address(server_, address_.c_str()), 0);
    // Makes sd-bus perform the Hello handshake a bus daemon expects; without it the connection
    // would be treated as a direct peer link.
    ASSERT_GE(sd_bus_set_bus_client(server_, 1), 0);
    ASSERT_GE(sd_bus_start(server_), 0);
    // The object is registered before the name is requested, so nobody can find the name without
    // the object behind it. `this` comes back as the handler's `self`.
    ASSERT_GE(sd_bus_add_object_vtable(server_, nullptr, "/org/freedesktop/login1/session/auto",
                                       "org.freedesktop.login1.Session", kVtable, this),
              0);
    ASSERT_GE(sd_bus_request_name(server_, "org.freedesktop.login1", 0), 0);
    // Started after the setup calls, so from here until the join only this thread uses server_. It
    // waits only when nothing was processed, and for at most 50 ms, which bounds how long a stop
    // request goes unnoticed.
    serving_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (sd_bus_process(server_, nullptr) == 0) sd_bus_wait(server_, 50'000);
      }
    });
  }
  void TearDown() override {
    // Assigning an empty jthread requests stop and joins the old thread, which must happen before
    // the connection it uses is released.
    serving_ = {};
    if (server_) sd_bus_flush_close_unref(server_);
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    fs::remove(config_);
  }

  // Runs on the serving thread. The strings read belong to the message, so they are copied into
  // the record, and the call is recorded before the reply goes out; a caller that has its reply
  // can therefore count on finding the entry.
  static int setBrightness(sd_bus_message* m, void* self, sd_bus_error*) {
    const char* subsystem = nullptr;
    const char* name = nullptr;
    std::uint32_t value = 0;
    if (const int r = sd_bus_message_read(m, "ssu", &subsystem, &name, &value); r < 0) return r;
    auto* test = static_cast<PrivateBus*>(self);
    {
      std::lock_guard lock(test->lock_);
      test->calls_.push_back(std::string(subsystem) + "/" + name + "=" + std::to_string(value));
    }
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("SetBrightness", "ssu", "", &PrivateBus::setBrightness, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  fs::path config_;
  pid_t daemon_ = 0;
  std::string address_;
  sd_bus* server_ = nullptr;
  std::mutex lock_;
  std::vector<std::string> calls_;
  std::jthread serving_;
};

TEST_F(PrivateBus, AWriteReachesLogindsSession) {
  auto writer = logind_brightness_writer(address_);
  EXPECT_EQ(writer->setBrightness("intel_backlight", 321), kIOReturnSuccess);
  std::lock_guard lock(lock_);
  EXPECT_EQ(calls_, (std::vector<std::string>{"backlight/intel_backlight=321"}));
}

// Creating the writer still yields a usable object; the failed connection surfaces as the result
// of the write.
TEST(LogindWriter, AnUnreachableBusIsAnError) {
  EXPECT_EQ(logind_brightness_writer("unix:path=/nonexistent/bus")->setBrightness("x", 1), kIOReturnError);
}

}  // namespace
}  // namespace platform::iokit
