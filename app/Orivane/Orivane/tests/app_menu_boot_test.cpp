// The application menu as the program boots it, over the program's own state tree and user
// defaults. Both live as long as their process, so the cases run in a child process of their own.
#include "app/Orivane/Orivane/app_menu_boot.h"

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/Orivane/Orivane/preferences_window_boot.h"
#include "app/Orivane/Orivane/tests/child_process_check.h"
#include "app/libs/Event/OrivaneRendering/qx_orivane_event_rendering.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "sorvik/state_store.h"

namespace app::orivane {
namespace {

using app::runtime_system::TRGlobal;

// Looks only at the menu's own entries, not inside submenus, and returns null for a null menu or a
// name that isn't there. Because null goes in and comes out, the lookups below can be chained
// without a check between them.
QAction* childNamed(QMenu* menu, const char* objectName) {
  if (menu == nullptr) return nullptr;
  for (QAction* action : menu->actions()) {
    if (action->objectName() == QLatin1String(objectName)) return action;
  }
  return nullptr;
}

// Gives the submenu of the first appended item with this title. The result is null when there is
// no such item, or when the item has no submenu, and childNamed accepts that null.
QMenu* appendedNamed(const std::vector<QAction*>& appended, const char* title) {
  for (QAction* item : appended) {
    if (item->text() == QLatin1String(title)) return item->menu();
  }
  return nullptr;
}

// A child's application over defaults kept in a folder of this run, never the user's, removed
// when it goes.
class ChildApplication {
 public:
  ChildApplication() : application_(argc_, argv_) {
    // mkdtemp replaces the trailing XXXXXX inside folder_ itself, so the same array then holds the
    // real path for setenv and for the removal. The variable has to be set before a check first
    // asks for the standard user defaults.
    if (::mkdtemp(folder_) != nullptr) {
      made_ = true;
      ::setenv("XDG_CONFIG_HOME", folder_, 1);
    }
  }
  ~ChildApplication() {
    // Without a folder made by this run there is nothing to remove, and folder_ doesn't name a
    // folder of ours.
    if (made_) std::filesystem::remove_all(folder_);
  }
  ChildApplication(const ChildApplication&) = delete;
  ChildApplication& operator=(const ChildApplication&) = delete;
  bool ready() const { return made_; }

 private:
  // QApplication takes argc by reference and goes on using argv, so both must live at least as
  // long as the application. Static storage ensures that.
  static inline int argc_ = 1;
  static inline char name_[] = "app_menu_boot_test";
  static inline char* argv_[] = {name_, nullptr};
  QApplication application_;
  char folder_[32] = "/tmp/app-menu-boot-XXXXXX";
  bool made_ = false;
};

// What went wrong, empty when every case held.
std::string bootAppendsTheAskedDisplayProductMenus() {
  // Declared first so that it is destroyed last: the boots and their menus go while the
  // QApplication still exists.
  ChildApplication child;
  if (!child.ready()) return "no temporary folder";

  // Work posted to this queue waits until the test drains it, which the title check at the end
  // relies on.
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  sorvik_runtime_handle* handle = nullptr;
  if (sorvik_global_state_new_in_memory(&handle).code != SorvikResultSuccess) return "no state store";
  // State and options are both handed over before the global system is first asked for.
  TRGlobal::setupState(handle);
  runtime_system::TRGlobalOptions options;
  options.mainQueue = queue;
  options.logSink = [](auto, auto, auto, const std::string&) {};
  TRGlobal::setupOptions(std::move(options));
  const auto vexa = TRGlobal::globalSystem().vexa();

  const auto defaults = platform::foundation::standardUserDefaults();
  PreferencesWindowOpener preferences;
  const struct {
    bool vexaMenu, testMenu;
    std::vector<std::string> titles;
  } cases[] = {
      {false, false, {}},
      {true, false, {"Vexa"}},
      {false, true, {"Vexa Test"}},
      {true, true, {"Vexa", "Vexa Test"}},
  };
  std::string report;
  for (const auto& c : cases) {
    // The defaults are shared by all four cases, so both keys are cleared first. Otherwise the
    // Vexa key of the second case would still be set in the third, which expects only the test
    // menu.
    defaults->removeObjectForKey(kIncludeVexaMenuKey);
    defaults->removeObjectForKey(kVexaTestMenuKey);
    if (c.vexaMenu) defaults->setBool(true, kIncludeVexaMenuKey);
    if (c.testMenu) defaults->setBool(true, kVexaTestMenuKey);
    AppMenuBoot boot([] {}, preferences, [](const AlertTexts&) { return std::int64_t{0}; });
    std::vector<QAction*> appended;
    // The sink must be in place before installOptionalMenus, since the appended items are seen
    // only through it.
    boot.setOptionalMenuSink([&appended](QAction* item) { appended.push_back(item); });
    boot.installOptionalMenus(nullptr, nullptr);

    std::vector<std::string> titles;
    for (QAction* item : appended) titles.push_back(item->text().toStdString());
    // Compares order as well as content: with both keys set, "Vexa" must come before "Vexa Test".
    // A mismatch is added to the report and the loop goes on, so one run can name several failing
    // cases.
    if (titles != c.titles) {
      report += "with vexa " + std::to_string(c.vexaMenu) + ", test " + std::to_string(c.testMenu) + " the menus were:";
      for (const auto& title : titles) report += " \"" + title + "\"";
      report += "\n";
    }
    // Only the case with both keys set goes on to look inside the menus.
    if (!c.vexaMenu || !c.testMenu) continue;

    // The driver lines answer for the program's folder.
    const bool present = std::filesystem::exists(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vexa-dongle");
    // A missing menu or driver item passes through as null and ends up as the one missing line
    // reported below.
    const QAction* driver = childNamed(appendedNamed(appended, "Vexa"), "vexaDriverMasterMenuItem");
    const QAction* installed = childNamed(driver != nullptr ? driver->menu() : nullptr, "vexaDriverInstallStatusMenuItem");
    const char* expected = present ? "Driver Installed" : "Driver NOT Installed";
    if (installed == nullptr || installed->text() != QLatin1String(expected)) report += "no \"" + std::string(expected) + "\" line\n";

    // The test item follows the program's own "vexa.test_mode".
    QAction* plug = childNamed(appendedNamed(appended, "Vexa Test"), "devicePlugItem");
    if (plug == nullptr || !plug->isEnabled() || plug->text() != "Simulate Device Plug") {
      report += "no enabled \"Simulate Device Plug\" item\n";
      continue;
    }
    // trigger() runs directly connected handlers before it returns, so the test mode is checked at
    // once, with no drain in between. The title is allowed to follow later.
    plug->trigger();
    if (!vexa->testMode()) report += "the test item left vexa.test_mode off\n";
    // The change of title may need several drains, so the queue is polled with 1 ms pauses. The
    // loop ends as soon as the title changes, and after ten seconds at the latest, so a title that
    // never changes gives a report and not a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (plug->text() != "Simulate Device Unplug" && std::chrono::steady_clock::now() < deadline) {
      queue->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (plug->text() != "Simulate Device Unplug") report += "the test item's title did not follow vexa.test_mode\n";
  }
  return report;
}

TEST(AppMenuBootDisplayProduct, BothDefaultsAppendBothLiveMenusAndNoneAppendNothing) {
  // The check sets process-wide state (the global state and options, an environment variable, the
  // standard defaults), which is why it isn't called directly in the test's process.
  EXPECT_CHILD_CHECK_PASSES(bootAppendsTheAskedDisplayProductMenus);
}

// Searches depth first: an entry is compared before its submenu is entered, and the first match
// wins. A plain action has a null menu, which ends the recursion there.
QAction* itemTitled(QMenu* menu, const char* title) {
  if (menu == nullptr) return nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == QLatin1String(title)) return action;
    if (QAction* inner = itemTitled(action->menu(), title)) return inner;
  }
  return nullptr;
}

// The onboarding path: the last launch steps build the internal menu before the boot made the
// rendering; the boot hands it over, and the menu's switch then reaches the rendering.
std::string theInternalMenuBuiltBeforeTheBootWorksAfterIt() {
  ChildApplication child;
  if (!child.ready()) return "no temporary folder";
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  // This queue is installed for the whole process, before the menus are built, and taken out again
  // at the end of the check.
  platform::dispatch::install_main_queue(queue);
  platform::foundation::standardUserDefaults()->setBool(true, kIncludeInternalDebugMenuKey);

  PreferencesWindowOpener preferences;
  AppMenuBoot boot([] {}, preferences, [](const AlertTexts&) { return std::int64_t{0}; });
  std::vector<QAction*> appended;
  boot.setOptionalMenuSink([&appended](QAction* item) { appended.push_back(item); });
  boot.installOptionalMenus(nullptr, nullptr);
  QAction* legacy = nullptr;
  // Keeps the first match and skips the search in the remaining menus once one is found.
  for (QAction* item : appended) legacy = legacy ? legacy : itemTitled(item->menu(), "Legacy Rendering");
  std::string report;
  if (legacy == nullptr) report = "no Legacy Rendering item";

  app::event_rendering::QXOrivaneEventRenderingEnvironment environment;
  environment.mainQueue = queue;
  // Fresh in-memory defaults, so no setting stored earlier can decide legacyMode() in place of the
  // switch.
  environment.userDefaults = std::make_shared<platform::foundation::InMemoryUserDefaults>();
  app::event_rendering::QXOrivaneEventRendering rendering(std::move(environment));
  // The item was found before this call and is triggered after it, so the menu built earlier must
  // pick up the rendering without being rebuilt.
  boot.handOverBootServices(&rendering, nullptr);
  if (legacy != nullptr) {
    legacy->trigger();
    if (!rendering.legacyMode()) report += "the switch did not reach the rendering the boot made\n";
  }
  platform::dispatch::install_main_queue(nullptr);
  return report;
}

TEST(AppMenuBoot, TheInternalMenuBuiltBeforeTheBootReachesWhatTheBootMade) {
  EXPECT_CHILD_CHECK_PASSES(theInternalMenuBuiltBeforeTheBootWorksAfterIt);
}

}  // namespace
}  // namespace app::orivane
