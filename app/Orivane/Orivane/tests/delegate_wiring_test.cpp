// The delegate's callbacks as the boot wires them, with a real application menu, the program's own
// state tree and its observation hub. The tree and the hub live as long as their process, so each
// case runs in a child process of its own.
#include "app/Orivane/Orivane/delegate_wiring.h"

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Orivane/GlobalState/global_state.h"
#include "app/Orivane/Orivane/app_menu.h"
#include "app/Orivane/Orivane/tests/child_process_check.h"
#include "app/Orivane/Orivane/vexa_state_relay.h"
#include "app/Orivane/Orivane/video_encoder_boot.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/SorvikStatsUI/qx_stats_window_controller.h"
#include "app/libs/StateSync/state_sync_observation.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "sorvik/state_store.h"

namespace app::orivane {
namespace {

// The program's pieces the wiring reaches: its state tree with the hub running, the main queue,
// the encoder boot (without a host: no service) and the menu, as the status item makes them.
// The onboarding's display-product calls, in order.
class RecordingBoarding final : public DelegateVexaBoarding {
 public:
  void setVexaBoardingError(const std::optional<platform::foundation::QXError>& error) override {
    calls.push_back("error " + (error ? error->description : std::string("none")));
  }
  void vexaStateDidChange(std::uint64_t state) override { calls.push_back("state " + std::to_string(state)); }
  std::vector<std::string> calls;
};

struct WiredProgram {
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<RecordingBoarding> boarding = std::make_shared<RecordingBoarding>();
  sorvik_runtime_handle* store = nullptr;
  VideoEncoderBoot video;
  std::unique_ptr<DelegateWiring> wiring;
  std::unique_ptr<QXAppMenu> menu;

  // What failed, empty when the program stands.
  std::string start() {
    static int argc = 1;
    static char name[] = "delegate_wiring_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    platform::dispatch::install_main_queue(queue);
    if (sorvik_global_state_new_in_memory(&store).code != SorvikResultSuccess) return "no state store";
    app::runtime_system::TRGlobal::setupState(store);
    GlobalState::setupStateWithCoreStateSync(store);
    state_sync::StateSyncObservation::shared()->start();

    QXAppMenuEnvironment env;
    env.defaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
    env.mainQueue = queue;
    env.connected = [] { return true; };
    env.beep = [] {};
    env.makeStats = [this] { return std::make_unique<app::stats_ui::QXStatsWindowController>(wiring->callbacks()); };
    menu = std::make_unique<QXAppMenu>(std::move(env));
    wiring = std::make_unique<DelegateWiring>(video, [] {}, [this] { return boarding; }, [this] { return menu.get(); });
    return {};
  }

  // Runs the main queue and Qt's events until `done` holds or 5 s have passed.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      queue->drain();
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  bool setNewItemsInfo(const char* json) {
    const SorvikResult result = sorvik_runtime_set_json(store, "accessories_warehouse.new_items_info", json);
    sorvik_string_free(result.msg);
    return result.code == SorvikResultSuccess;
  }
};

QPushButton* closeButtonOf(const app::stats_ui::QXStatsWindowController& controller) {
  for (QPushButton* button : controller.window()->findChildren<QPushButton*>()) {
    if (button->text() == QLatin1String("Close")) return button;
  }
  return nullptr;
}

// Closed by its Close button, or by the window manager (a close event without the button).
std::string statisticsReopenFreshAfterEachClose(bool byWindowManager) {
  WiredProgram program;
  if (auto failed = program.start(); !failed.empty()) return failed;
  QAction* statistics = program.menu->item("mainMenu/statistics");
  if (statistics == nullptr) return "no statistics item";

  std::string report;
  for (int opening = 1; opening <= 2; ++opening) {
    statistics->trigger();
    const auto* controller = program.menu->statsWindowController();
    if (controller == nullptr) return "opening " + std::to_string(opening) + " showed no window";
    const std::size_t before = controller->rttData().size();
    if (!program.runUntil([&] { return controller->rttData().size() >= before + 2; })) {
      report += "opening " + std::to_string(opening) + " does not tick\n";
    }
    QPushButton* close = closeButtonOf(*controller);
    if (close == nullptr) return report + "no Close button";
    if (byWindowManager) {
      controller->window()->close();
    } else {
      close->click();
    }
    if (!program.runUntil([&] { return program.menu->statsWindowController() == nullptr; })) {
      return report + "after Close on opening " + std::to_string(opening) + " the menu still holds its window\n";
    }
  }
  return report;
}

std::string statisticsReopenFreshAfterTheirCloseButton() { return statisticsReopenFreshAfterEachClose(false); }
std::string statisticsReopenFreshAfterTheWindowManagersClose() { return statisticsReopenFreshAfterEachClose(true); }

TEST(DelegateWiring, TheStatisticsWindowOpensAfreshAndTicksAfterItsCloseButton) {
  EXPECT_CHILD_CHECK_PASSES(statisticsReopenFreshAfterTheirCloseButton);
}

TEST(DelegateWiring, TheStatisticsWindowOpensAfreshAndTicksAfterTheWindowManagerClosedIt) {
  EXPECT_CHILD_CHECK_PASSES(statisticsReopenFreshAfterTheWindowManagersClose);
}

// Whether the item shows the drawn badge: red at its centre.
bool showsTheBadge(const QAction& item) {
  if (item.icon().isNull()) return false;
  const QColor centre = item.icon().pixmap(QSize(16, 16)).toImage().pixelColor(8, 8);
  return centre.red() > 200 && centre.green() < 120 && centre.blue() < 120 && centre.alpha() > 200;
}

std::string newItemsBadgeTheAccessoriesItem() {
  WiredProgram program;
  if (auto failed = program.start(); !failed.empty()) return failed;
  QAction* accessories = program.menu->item("mainMenu/accessories");
  if (accessories == nullptr) return "no accessories item";
  if (!accessories->icon().isNull()) return "the accessories item is badged before any news";

  std::string report;
  const struct {
    const char* json;
    bool badged;
  } steps[] = {
      {R"({"new_items_timestamp":"2024-05-01T10:00:00Z","new_items_url":"https://shop.example.com/new",)"
       R"("default_url":"https://shop.example.com/"})",
       true},
      {R"({"new_items_timestamp":null,"new_items_url":null,"default_url":"https://shop.example.com/"})", false},
      {R"({"new_items_timestamp":null,"new_items_url":"https://shop.example.com/again",)"
       R"("default_url":"https://shop.example.com/"})",
       true},
  };
  for (const auto& step : steps) {
    if (!program.setNewItemsInfo(step.json)) return report + "the store refused " + step.json;
    const bool reached = program.runUntil([&] {
      return step.badged ? showsTheBadge(*accessories) : accessories->icon().isNull();
    });
    if (!reached) report += std::string(step.badged ? "no badge after " : "the badge stays after ") + step.json + "\n";
  }
  return report;
}

TEST(DelegateWiring, NewItemsSetAndClearTheBadgeOfTheMenusAccessoriesItem) {
  EXPECT_CHILD_CHECK_PASSES(newItemsBadgeTheAccessoriesItem);
}

// Without a display-product session there is no error to hand over before the state.
std::string sessionReportsReachTheOnboarding() {
  WiredProgram program;
  if (auto failed = program.start(); !failed.empty()) return failed;
  std::thread([&] { program.wiring->callbacks()->vexaStateDidChange(1); }).join();
  if (!program.boarding->calls.empty()) return "the onboarding was called off the main queue";
  const std::vector<std::string> expected{"error none", "state 1"};
  if (!program.runUntil([&] { return program.boarding->calls.size() >= expected.size(); })) return "no report arrived";
  if (program.boarding->calls != expected) return "calls: " + program.boarding->calls.front() + ", …";
  return {};
}

TEST(DelegateWiring, DisplaySessionReportsReachTheOnboardingOnTheMainQueue) {
  EXPECT_CHILD_CHECK_PASSES(sessionReportsReachTheOnboarding);
}

// The manager reports Ready at boot, before the callbacks exist: the report is lost, and the
// callbacks set as the relay's target later hear the manager's current state all the same.
std::string theFirstReadyReachesTheOnboardingOnceTheCallbacksExist() {
  WiredProgram program;
  if (auto failed = program.start(); !failed.empty()) return failed;
  QXVexaStateRelay relay;
  relay.vexaStateDidChange(app::vexa::QXVexaSessionState::Ready);
  program.queue->drain();
  if (!program.boarding->calls.empty()) return "a report reached the onboarding with no target";
  relay.setTarget(program.wiring->callbacks(), [] { return std::optional(app::vexa::QXVexaSessionState::Ready); });
  const std::vector<std::string> expected{"error none", "state 1"};
  if (!program.runUntil([&] { return program.boarding->calls.size() >= expected.size(); })) {
    return "the current state never reached the onboarding";
  }
  if (program.boarding->calls != expected) return "calls: " + program.boarding->calls.back();
  // Later reports pass on as before.
  relay.vexaStateDidChange(app::vexa::QXVexaSessionState::Enabled);
  if (!program.runUntil([&] { return program.boarding->calls.size() >= 4; })) return "a later report was lost";
  return program.boarding->calls.back() == "state 3" ? std::string() : "last call: " + program.boarding->calls.back();
}

TEST(DelegateWiring, TheSessionManagersFirstStateReachesTheOnboardingOnceTheCallbacksExist) {
  EXPECT_CHILD_CHECK_PASSES(theFirstReadyReachesTheOnboardingOnceTheCallbacksExist);
}

}  // namespace
}  // namespace app::orivane
