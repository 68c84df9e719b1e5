// The onboarding coordinator over recording windows and real panes on fakes: every window the
// coordinator makes is a RecordingWindow whose record outlives it (a fade puts its pane in at once
// and completes 0.25 s later on the virtual clock), the panes get the first panes' fixture
// environments with fixed Wi-Fi, granted permissions and no QR code, and the delegate records when
// it is told and whether a window existed then.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/ServerBoardingUI_v2/Coordinator/qx_jaspin_boarding.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/Vexa/Sudo/vx_sudo.h"
#include "platform/corewlan/wifi_client.h"
#include "platform/permissions/recording_permissions.h"
#include "platform/systemconfiguration/recording_wifi_reachability.h"

namespace app::server_boarding::testing {

using framework::foundation::CGRect;
using framework::foundation::CGSize;
using Pane = QXJaspinBoardingWindow::Pane;

// The editions differ in three flags. The first three constants set one flag apiece, and
// kOtherEdition sets none, which the tests use for an identity that has no flow panes and fails
// the product check.
inline constexpr QXBoardingEdition kDrawingEdition{false, true, false};
inline constexpr QXBoardingEdition kOlderEdition{true, false, false};
inline constexpr QXBoardingEdition kVexaEdition{false, false, true};
inline constexpr QXBoardingEdition kOtherEdition{false, false, false};

struct SizeChange {
  CGSize size;
  bool animated;
  bool operator==(const SizeChange&) const = default;
};

struct WindowRecord {
  // Defaulted equality lets a test compare a whole list of changes, size and animation together,
  // in one expectation.
  CGSize createdSize;
  CGSize size;
  std::vector<SizeChange> sizeChanges;
  Pane root;
  Pane modal;
  std::vector<Pane> fades;  // null: a fade out
  std::vector<Pane> roots;  // every pane made the root, by a fade or at once
  bool closeButtonHidden = false;
  // Empty until the coordinator sets the appearance, so a test can tell "set to light" (false)
  // from "not set at all".
  std::optional<bool> darkCloseButton;
  bool white = false;
  std::function<void()> closeAction;
  CGRect frame;
  // The centre of this screen is 960, 540, the point the welcome window's expected origin is
  // worked out from.
  std::optional<CGRect> screen = CGRect{{0, 0}, {1920, 1080}};
  int shows = 0;
  int shutdowns = 0;
  int closes = 0;
  bool destroyed = false;
};

// The getters answer from the record rather than from the window's own state. A test can therefore
// change what the coordinator sees by writing to the record, as the flow pane test does with the
// size.
class RecordingWindow final : public QXJaspinBoardingWindow {
 public:
  RecordingWindow(std::shared_ptr<WindowRecord> record, std::shared_ptr<platform::dispatch::ManualMainQueue> queue)
      : record_(std::move(record)), queue_(std::move(queue)) {}
  ~RecordingWindow() override { record_->destroyed = true; }

  CGSize windowSize() const override { return record_->size; }
  // Setting the current size returns early, so sizeChanges lists real changes: a window created at
  // 650 by 400 and asked for 650 by 400 leaves it empty. The frame takes the new size but keeps
  // its origin.
  void setWindowSize(CGSize size, bool animate) override {
    if (size == record_->size) return;
    record_->size = size;
    record_->frame.size = size;
    record_->sizeChanges.push_back({size, animate});
  }
  Pane rootViewController() const override { return record_->root; }
  // The new pane is asked for its view before the old root is shut down. Setting the same pane
  // again does not shut it down, yet still adds an entry to roots. A null pane shuts down the old
  // root and is recorded as null.
  void setRootViewController(const Pane& pane) override {
    if (pane) pane->view();
    if (record_->root && record_->root != pane) record_->root->shutdown();
    record_->root = pane;
    record_->roots.push_back(pane);
  }
  // A null pane shuts down and clears the root here instead of going through
  // setRootViewController, so a fade out shows in fades but not in roots. Whatever the coordinator
  // does on completion, such as resizing and putting in the next pane, needs the test to advance
  // the queue by 250 ms.
  void fadeToRootViewController(const Pane& pane, std::function<void()> completion) override {
    record_->fades.push_back(pane);
    if (pane) {
      setRootViewController(pane);
    } else {
      if (record_->root) record_->root->shutdown();
      record_->root = nullptr;
    }
    if (completion) queue_->postAfter(std::chrono::milliseconds(250), std::move(completion));
  }
  void setModalViewController(const Pane& pane, bool) override { record_->modal = pane; }
  void setCloseButtonHidden(bool hidden) override { record_->closeButtonHidden = hidden; }
  void setCloseButtonAppearanceToDark(bool dark) override { record_->darkCloseButton = dark; }
  void setCloseAction(std::function<void()> action) override { record_->closeAction = std::move(action); }
  void setBackgroundWhite() override { record_->white = true; }
  CGRect frame() const override { return record_->frame; }
  void setFrame(const CGRect& frame) override { record_->frame = frame; }
  std::optional<CGRect> screenVisibleFrame() const override { return record_->screen; }
  void showWindow() override { ++record_->shows; }
  // The root is shut down but stays in the record, so a test can still look at it after the window
  // has closed.
  void shutdown() override {
    ++record_->shutdowns;
    if (record_->root) record_->root->shutdown();
  }
  void close() override { ++record_->closes; }

 private:
  std::shared_ptr<WindowRecord> record_;
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue_;
};

struct RecordingBoardingDelegate final : QXJaspinBoardingDelegate {
  struct Told {
    double at;
    bool windowExisted;
  };
  // The window is looked up at the moment of the call, because a notice caused by test mode can
  // come before there is any window. The time is virtual seconds from the clock that make()
  // installs, or 0 without one.
  void boardingDidReachDiscovery(QXJaspinBoarding& boarding) override {
    told.push_back({clock ? clock() : 0, boarding.splashWC() != nullptr});
  }
  std::function<double()> clock;
  std::vector<Told> told;
};

// Coordinators made within one test share the tokens, the delegate and the windows list. That lets
// a test replace the coordinator and still check what may happen once per process.
class JaspinBoardingTest : public tessaron_panes::testing::PanesTest {
 protected:
  // The coordinator goes first, because the closures in its environment capture this fixture and
  // use the queue and root that come from the base class. The base tears those down last.
  void TearDown() override {
    boarding.reset();
    edition_.reset();
    PanesTest::TearDown();
  }

  // The old scope is destroyed before the new one is built. A plain assignment would construct the
  // new scope first and run the old one's destructor after it.
  void useEdition(QXBoardingEdition edition) {
    edition_.reset();
    edition_ = std::make_unique<ScopedBoardingEdition>(edition);
  }

  QXJaspinPaneEnvironments paneEnvironments() {
    using namespace tessaron_panes;
    QXJaspinPaneEnvironments out;
    out.accessibility.permissions.panes = paneEnvironment();
    out.accessibility.permissions.permissions = permissions;
    out.accessibility.movieResource = [](const std::string&) { return std::optional<std::filesystem::path>(); };
    out.discovery.panes = paneEnvironment();
    out.discovery.wifi = std::make_shared<platform::corewlan::FixedWifiClient>("wlan0", "Studio", 144.0);
    out.discovery.linkUp = [](const std::string&) { return true; };
    out.discovery.makeReachability = [] {
      return std::make_shared<platform::systemconfiguration::RecordingWifiReachability>(true);
    };
    out.discovery.displayLimitReached = [] { return false; };
    out.discovery.connectivity = root->connectivity();
    out.connect.manualWiFi.panes = paneEnvironment();
    out.connect.manualWiFi.connectivity = root->connectivity();
    out.connect.manualWiFi.makeProvider = [] { return std::unique_ptr<qrcode::QXQRCodeProvider>(); };
    out.connect.manualWiFi.defaultAddress = [] { return std::optional<std::string>(); };
    out.connect.p2pAvailable = [] { return false; };
    out.vexa.panes = paneEnvironment();
    out.vexa.displayLimitReached = [] { return false; };
    out.vexa.sudo = std::make_shared<app::vexa::VXSudo>(app::vexa::VXSudoEnvironment{"/nonexistent-folder", log.sink()});
    // The callback is dropped and an empty registration returned, so polling adds no work to the
    // virtual clock.
    out.vexa.schedulePolling = [](platform::dispatch::Duration, std::function<void()>) {
      return platform::dispatch::TimerRegistration();
    };
    out.settings.panes = paneEnvironment();
    out.settings.root = root;
    out.settings.moveVexaScreen = [](int, int) {};
    out.settings.openDisplaySettings = [] {};
    out.welcome.panes = paneEnvironment();
    out.welcome.workspace.applicationPath = [](const std::string&) { return std::optional<std::string>(); };
    out.welcome.workspace.launch = [](const std::string&) { return false; };
    out.qrCodeProvider = [] { return std::shared_ptr<qrcode::QXQRCodeProvider>(); };
    return out;
  }

  // The closures read vexaState and virtualDisplayFrame when they are called, so a test can change
  // either after the coordinator exists and the next read sees the new value.
  QXJaspinBoardingEnvironment boardingEnvironment() {
    QXJaspinBoardingEnvironment out;
    out.mainQueue = queue;
    out.logSink = log.sink();
    out.tokens = tokens;
    out.connectivity = root->connectivity();
    out.vexa = root->vexa();
    // Records are added in creation order, which splash() and the windows[1] checks rely on. The
    // window kind is ignored: onboarding and welcome windows go into the same list.
    out.makeWindow = [this](CGSize size, QXJaspinWindowKind) {
      auto record = std::make_shared<WindowRecord>();
      record->createdSize = size;
      record->size = size;
      record->frame = {{100, 100}, size};
      windows.push_back(record);
      return std::make_unique<RecordingWindow>(record, queue);
    };
    out.panes = QXJaspinDefaultPanes(paneEnvironments());
    out.localized = [](const std::string& key) { return "[" + key + "]"; };
    out.vexaState = [this] { return vexaState; };
    out.virtualDisplayVisibleFrame = [this] { return virtualDisplayFrame; };
    out.activateApplication = [this] { ++activations; };
    return out;
  }

  // The clock is installed before creation, since the time of a notice is read from it. The new
  // coordinator is fully created before the assignment lets go of the previous one. Do not use the
  // returned reference once boarding is reset or replaced.
  QXJaspinBoarding& make(bool firstConnectionFlow, std::optional<QXJaspinBoardingEnvironment> environment = {}) {
    delegate->clock = [this] { return now(); };
    boarding = QXJaspinBoarding::initWithDelegate(delegate, firstConnectionFlow,
                                                  environment ? std::move(*environment) : boardingEnvironment());
    return *boarding;
  }

  // This is the first window made in the test, even after it was closed and another opened; the
  // later one is windows[1]. at() throws if no window was made.
  WindowRecord& splash() { return *windows.at(0); }
  template <typename T>
  bool rootIs() const {
    // The cast accepts subclasses of T as well, and gives false for an empty root or when no
    // window exists.
    return windows.size() > 0 && dynamic_cast<T*>(windows.front()->root.get()) != nullptr;
  }
  std::size_t logged(const std::string& part) const {
    return runtime_system::tree_test::countOf(log.messages(), part);
  }

  std::shared_ptr<platform::permissions::RecordingPermissions> permissions =
      std::make_shared<platform::permissions::RecordingPermissions>();
  // Handing the same tokens to a second coordinator is what stands for "the same process" in these
  // tests.
  std::shared_ptr<QXJaspinBoardingTokens> tokens = std::make_shared<QXJaspinBoardingTokens>();
  std::shared_ptr<RecordingBoardingDelegate> delegate = std::make_shared<RecordingBoardingDelegate>();
  std::vector<std::shared_ptr<WindowRecord>> windows;
  // The raw session state, which the coordinator reads back when an error has run its time. 0 maps
  // to WaitingForPlug.
  std::uint64_t vexaState = 0;
  std::optional<CGRect> virtualDisplayFrame;
  int activations = 0;
  QXJaspinBoarding::Ptr boarding;

 private:
  std::unique_ptr<ScopedBoardingEdition> edition_;
};

}  // namespace app::server_boarding::testing
