/*
 * Checks the X11 probes against real Xvfb servers and a temporary device file, then the recording
 * fake by itself. X11 answers are compared as whole Check values, so a wrong fix text fails just
 * like a wrong flag. The display tests pass a device path meant to be absent and the pressure test
 * a display meant to have no server, which keeps the two subjects apart.
 */
#include "platform/permissions/permissions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/permissions/recording_permissions.h"
#include "platform/permissions/tests/xvfb.h"

namespace platform::permissions {
namespace {

TEST(X11Permissions, ProbesAgainstDisplaysWithAndWithoutTheExtensions) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool screen_capture;
    bool input_posting;
  };
  const Case cases[] = {
      {"full display", {}, true, true},
      {"without MIT-SHM", {"-extension", "MIT-SHM"}, false, true},
      {"without XTEST", {"-tst"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass of the loop: its destructor ends the server and waits for it before the
    // next case starts another.
    Xvfb server(c.args);
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    auto permissions = x11_permissions(server.name(), "/nonexistent/uinput");
    EXPECT_EQ(permissions->screen_capture(), c.screen_capture ? granted() : missing(kScreenCaptureFix));
    EXPECT_EQ(permissions->input_posting(), c.input_posting ? granted() : missing(kInputPostingFix));
  }
}

TEST(X11Permissions, NoDisplayGrantsNeitherScreenNorInput) {
  auto permissions = x11_permissions(":32767", "/nonexistent/uinput");
  EXPECT_EQ(permissions->screen_capture(), missing(kScreenCaptureFix));
  EXPECT_EQ(permissions->input_posting(), missing(kInputPostingFix));
}

TEST(X11Permissions, PressureFollowsWhetherTheDeviceIsWritable) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("permissions-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto device = folder / "uinput";
  ::close(::open(device.c_str(), O_CREAT | O_WRONLY, 0600));
  struct Case {
    const char* name;
    std::filesystem::path path;
    mode_t mode;
    bool granted;
  };
  // Root writes whatever the mode says; only a missing file refuses it then.
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"writable", device, 0600, true},
      {"read-only", device, 0400, root},
      {"missing", folder / "absent", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first two cases share one file, so the mode is set just before each probe: 0600 for the
    // first, then 0400. Mode 0 marks the case that has no file to change.
    if (c.mode != 0) ::chmod(c.path.c_str(), c.mode);
    EXPECT_EQ(x11_permissions(":32767", c.path)->pressure(), c.granted ? granted() : missing(kPressureFix));
  }
  std::filesystem::remove_all(folder);
}

TEST(RecordingPermissions, AnswersWhatItWasSetToAndCountsTheQuestions) {
  using Kind = RecordingPermissions::Kind;
  RecordingPermissions fake;
  EXPECT_TRUE(fake.screen_capture().granted);
  fake.set(Kind::ScreenCapture, false);
  fake.set(Kind::Pressure, false);
  EXPECT_EQ(fake.screen_capture(), missing(kScreenCaptureFix));
  EXPECT_EQ(fake.input_posting(), granted());
  EXPECT_EQ(fake.pressure(), missing(kPressureFix));
  // Two, as screen_capture() was asked once before set() and once after; set() itself does not
  // count.
  EXPECT_EQ(fake.asked(Kind::ScreenCapture), 2);
  EXPECT_EQ(fake.asked(Kind::InputPosting), 1);
  EXPECT_EQ(fake.asked(Kind::Pressure), 1);
}

}  // namespace
}  // namespace platform::permissions
