// The recording permissions against the X11 ones they stand for, one contract run over both: one
// object asked through a row of desktops, each answer granted with no fix or missing with its own
// fix, and each asked afresh (a desktop that changes between two questions is seen on the next).
// The X11 side meets real displays: an Xvfb of its own brought back on the same display name with
// or without MIT-SHM and XTEST (or gone), and a device file that exists or not. No /dev/uinput
// exists on the machines these tests run on, so pressure is the file check one level above it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/contract.h"
#include "platform/permissions/permissions.h"
#include "platform/permissions/recording_permissions.h"
#include "platform/permissions/tests/xvfb.h"

namespace platform::permissions::contract {
namespace {

namespace fs = std::filesystem;

struct Desktop {
  bool screenCapture;
  bool inputPosting;
  bool pressure;
};

// A desktop that each side can set up; `permissions()` is one object for the whole row.
class Side {
 public:
  virtual ~Side() = default;
  virtual Permissions& permissions() = 0;
  // False when it could not be set up.
  virtual bool become(const Desktop& desktop) = 0;
};

class X11Side final : public Side {
 public:
  X11Side() : folder_(fs::temp_directory_path() / ("permissions-contract-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
    // The display's number is picked once; every later server comes back on it. It is taken from
    // above the low numbers another test's server gets first (`-displayfd` picks the lowest free), so
    // that none starts on it in the moment between two servers of ours.
    for (int n = 400 + static_cast<int>(::getpid() % 400); n < 1200 && number_ < 0; ++n) {
      server_ = std::make_unique<Xvfb>(std::vector<std::string>{}, n);
      if (server_->number() == n) number_ = n;
    }
    permissions_ = x11_permissions(server_->name(), folder_ / "uinput");
  }
  ~X11Side() override {
    server_.reset();
    fs::remove_all(folder_);
  }
  Permissions& permissions() override { return *permissions_; }
  bool become(const Desktop& desktop) override {
    if (number_ < 0) return false;
    server_.reset();
    if (desktop.screenCapture || desktop.inputPosting) {
      std::vector<std::string> extra;
      if (!desktop.screenCapture) extra = {"-extension", "MIT-SHM"};
      if (!desktop.inputPosting) extra = {"-tst"};
      server_ = std::make_unique<Xvfb>(extra, number_);
      if (server_->number() != number_) return false;
    }
    const fs::path device = folder_ / "uinput";
    if (desktop.pressure) {
      ::close(::open(device.c_str(), O_CREAT | O_WRONLY, 0600));
    } else {
      fs::remove(device);
    }
    return true;
  }

 private:
  fs::path folder_;
  std::unique_ptr<Xvfb> server_;
  int number_ = -1;
  std::unique_ptr<Permissions> permissions_;
};

class RecordingSide final : public Side {
 public:
  Permissions& permissions() override { return fake_; }
  bool become(const Desktop& desktop) override {
    fake_.set(RecordingPermissions::Kind::ScreenCapture, desktop.screenCapture);
    fake_.set(RecordingPermissions::Kind::InputPosting, desktop.inputPosting);
    fake_.set(RecordingPermissions::Kind::Pressure, desktop.pressure);
    return true;
  }

 private:
  RecordingPermissions fake_;
};

using Implementation = platform::contract::Implementation<std::unique_ptr<Side>>;

class PermissionsContract : public ::testing::TestWithParam<Implementation> {};

TEST_P(PermissionsContract, EachAnswerIsAskedAfreshAndCarriesItsOwnFix) {
  const auto side = GetParam().make();
  const Desktop row[] = {
      {true, true, true},   {true, false, false}, {false, true, true},
      {false, false, false}, {true, true, false},  {true, true, true},
  };
  for (const Desktop& desktop : row) {
    SCOPED_TRACE(::testing::Message() << "screen " << desktop.screenCapture << ", input " << desktop.inputPosting
                                      << ", pressure " << desktop.pressure);
    ASSERT_TRUE(side->become(desktop));
    auto& permissions = side->permissions();
    EXPECT_EQ(permissions.screen_capture(), desktop.screenCapture ? granted() : missing(kScreenCaptureFix));
    EXPECT_EQ(permissions.input_posting(), desktop.inputPosting ? granted() : missing(kInputPostingFix));
    EXPECT_EQ(permissions.pressure(), desktop.pressure ? granted() : missing(kPressureFix));
  }
}

INSTANTIATE_TEST_SUITE_P(X11AndRecording, PermissionsContract,
                         ::testing::Values(Implementation{"X11", [] { return std::make_unique<X11Side>(); }},
                                           Implementation{"Recording",
                                                          [] { return std::make_unique<RecordingSide>(); }}),
                         [](const ::testing::TestParamInfo<Implementation>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace platform::permissions::contract
