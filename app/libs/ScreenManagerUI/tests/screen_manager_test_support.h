// The screen manager's test fixture: fake displays (ids 1, 2, … side by side unless a test lays
// them out), a selection manager and a notification center of its own, a scripted pointer, the
// application's active flag, a recording delegate and the manager's log lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/libs/ScreenManagerUI/Animations/qx_frame_animation.h"
#include "app/libs/ScreenManagerUI/Orivane/tests/widgets_test_support.h"
#include "app/libs/ScreenManagerUI/ScreenManager/qx_screen_manager.h"
#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/coregraphics/tests/fake_screen_display.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::screen_manager_ui::testing {


class RecordingScreenManagerDelegate final : public QXScreenManagerDelegate {
 public:
  bool screenManagerShouldActivate(QXScreenManager&) override { return shouldActivate; }
  void screenManagerAnimationWillBegin(QXScreenManager&) override { ++willBegin; }
  void screenManagerAnimationDidEnd(QXScreenManager&) override { ++didEnd; }
  bool shouldActivate = true;
  int willBegin = 0;
  int didEnd = 0;
};

// As the application's delegate does: a new selection reaches the screen manager.
class NewSelectionForwarder final : public app::selection_manager::QXSelectionManagerDelegate {
 public:
  void selectionManagerNewSelectionSetWithSm(app::selection_manager::QXSelectionManager&) override {
    if (const auto target = manager.lock()) target->onSelectionManagerNewSelectionSet();
  }
  std::weak_ptr<QXScreenManager> manager;
};

class ScreenManagerFixture : public ::testing::Test {
 protected:
  using FakeDisplay = platform::coregraphics::FakeDisplay;

  // Displays of the given sizes left to right, the first the main one.
  static std::vector<FakeDisplay> displaysOfSizes(const std::vector<std::pair<double, double>>& sizes) {
    std::vector<FakeDisplay> displays;
    double x = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      displays.push_back(platform::coregraphics::fake_screen_display(platform::coregraphics::DisplayId(i + 1),
                                                                     {x, 0, sizes[i].first, sizes[i].second}));
      x += sizes[i].first;
    }
    return displays;
  }

  void useDisplays(std::vector<FakeDisplay> displays) {
    displays_->set_displays(std::move(displays), 1);
  }

  void makeManager(std::vector<FakeDisplay> displays) {
    useDisplays(std::move(displays));
    platform::coregraphics::install_screen_display_list(displays_);
    selections_ = std::make_unique<app::selection_manager::QXSelectionManager>(
        app::selection_manager::QXSelectionManagerEnvironment{queue(), &center_, [] { return std::nullopt; },
                                                              [] { return false; }});
    QXScreenManagerEnvironment env;
    env.mainQueue = queue();
    env.selectionManager = selections_.get();
    env.notificationCenter = &center_;
    env.pointer = pointer_;
    env.applicationIsActive = [this] { return appActive_; };
    if (!withTheProgramsWindows_) {
      env.activateApplication = [this] { ++applicationActivations_; };
      env.hideApplication = [this] { ++applicationHides_; };
    }
    env.sink = log_.sink();
    manager_ = QXScreenManager::create(std::move(env));
    manager_->setDelegate(delegate_);
    manager_->initialize();
    forwarder_->manager = manager_;
    selections_->setDelegate(forwarder_);
    didChangeNotes_ = center_.addObserverForName(
        std::string(app::selection_manager::QXSelectionManager::ScreenSelectionDidChangeNotification),
        [this](const auto&) { ++didChangeCount_; });
  }

  // The animations step on the test program's main queue and its virtual clock; a blocking run's
  // nested loop moves that clock on.
  ScreenManagerFixture() {
    const auto& manual = mainQueue();
    QXInstallAnimationEnvironment({manual, manual->clock(), [] { return false; },
                                   [manual](const std::function<bool()>& finished) {
                                     while (!finished()) manual->advance(std::chrono::milliseconds(5));
                                   }});
  }
  ~ScreenManagerFixture() override { QXInstallAnimationEnvironment({}); }

  void TearDown() override {
    if (manager_) {
      manager_->deactivate();
      advance(std::chrono::seconds(1));
    }
    manager_.reset();
    platform::coregraphics::install_screen_display_list(nullptr);
  }

  static const std::shared_ptr<platform::dispatch::ManualMainQueue>& queue() { return mainQueue(); }
  static void advance(std::chrono::steady_clock::duration step) { queue()->advance(step); }

  platform::coregraphics::NSScreen screen(platform::coregraphics::DisplayId id) const {
    for (const auto& s : platform::coregraphics::NSScreens()) {
      if (s.displayID == id) return s;
    }
    ADD_FAILURE() << "no screen " << id;
    return {};
  }
  const QXScreenSelection::Ptr& selection() const { return selections_->screenSelection(); }
  // A selection of `frame` on screen `id` with the default client size.
  QXScreenSelection::Ptr selectionOn(platform::coregraphics::DisplayId id, CGRect frame, CGSize client = {1024, 768}) const {
    auto made = std::make_shared<QXScreenSelection>();
    made->setScreen(screen(id));
    made->setClientSize(client);
    made->setFrame(frame);
    return made;
  }
  std::size_t logCount(const std::string& message) const { return log_.count(message); }
  bool regionVisible() const { return manager_->orivane()->window()->isVisible(); }
  void postDisplayChange() {
    center_.postNotificationName(kNSApplicationDidChangeScreenParametersNotification);
  }

  std::shared_ptr<platform::coregraphics::RecordingDisplayList> displays_ =
      std::make_shared<platform::coregraphics::RecordingDisplayList>();
  platform::foundation::NotificationCenter center_;
  std::unique_ptr<app::selection_manager::QXSelectionManager> selections_;
  // Where X puts it: root pixels, turned as the real pointer turns them.
  std::shared_ptr<platform::coregraphics::ScriptedRootPointer> pointer_ =
      std::make_shared<platform::coregraphics::ScriptedRootPointer>();
  framework::foundation::testing::LogRecorder log_;
  std::shared_ptr<RecordingScreenManagerDelegate> delegate_ = std::make_shared<RecordingScreenManagerDelegate>();
  std::shared_ptr<QXScreenManager> manager_;
  std::shared_ptr<NewSelectionForwarder> forwarder_ = std::make_shared<NewSelectionForwarder>();
  platform::foundation::NotificationRegistration didChangeNotes_;
  int didChangeCount_ = 0;
  int applicationActivations_ = 0;
  int applicationHides_ = 0;
  bool appActive_ = true;
  // Set before makeManager: activation and hiding act on this process's Qt windows.
  bool withTheProgramsWindows_ = false;
};

}  // namespace app::screen_manager_ui::testing
