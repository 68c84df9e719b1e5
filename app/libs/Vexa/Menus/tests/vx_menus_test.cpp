/*
 * The menu controllers run here against a state tree and a VXSudo that looks into a temporary
 * folder, where an empty file with the driver program's name makes the driver count as installed
 * and loaded. Opening an address, the restart alert and the restart itself are replaced by
 * recorders, so no browser, dialog or reboot is involved. Actions and menu signals take effect at
 * once, while changes that come back through the tree's observers have to be waited for with
 * drainUntil.
 */
#include "app/libs/Vexa/Menus/vx_menus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"

namespace app::vexa::menus {
namespace {

// A driver status whose answers the test sets; the calls it receives are recorded.
class MenusTest : public runtime_system::tree_test::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // The process id keeps test programs that run at the same time out of each other's folders.
    folder = std::filesystem::temp_directory_path() / ("vx-menus-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder);
    TreeTest::TearDown();
  }
  // Presence is all that counts, so the file may be empty. Removing a file that is not there is no
  // error, so either value can be set repeatedly.
  void setDonglePresent(bool present) {
    if (present)
      std::ofstream(folder / kVXDongleProgramName) << "";
    else
      std::filesystem::remove(folder / kVXDongleProgramName);
  }
  VXMenuEnvironment menuEnvironment() {
    VXMenuEnvironment out;
    out.vexa = root->vexa();
    // Built over the fixture's folder, so setDonglePresent also affects controllers that exist
    // already.
    out.sudo = std::make_shared<VXSudo>(VXSudoEnvironment{folder, log.sink()});
    out.logSink = log.sink();
    out.openUrl = [this](const std::string& url) { opened.push_back(url); };
    // chooseRestart is read when the alert is raised, so a test can change the answer between two
    // calls on one controller.
    out.confirmRestart = [this](const std::string&, const std::string&) {
      ++alerts;
      return chooseRestart;
    };
    out.restart = [this](std::string*) {
      ++restarts;
      return true;
    };
    out.webSite = "https://example.com/vexa";
    return out;
  }

  std::filesystem::path folder;
  std::vector<std::string> opened;
  int alerts = 0;
  int restarts = 0;
  bool chooseRestart = false;
};

TEST_F(MenusTest, MenusOnlyWithTheirDefaults) {
  const struct {
    bool vexa, test;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  // Fresh defaults for each case keep a key set in one from leaking into the next; a key left
  // unset must read as false.
  for (const auto& c : cases) {
    platform::foundation::InMemoryUserDefaults defaults;
    if (c.vexa) defaults.setBool(true, kIncludeVexaMenuKey);
    if (c.test) defaults.setBool(true, kVexaTestMenuKey);
    const auto menus = makeVexaMenus(defaults, menuEnvironment());
    EXPECT_EQ(menus.vexaMenu != nullptr, c.vexa);
    EXPECT_EQ(menus.testMenu != nullptr, c.test);
  }
}

TEST_F(MenusTest, OpeningTheDriverSubmenuRefreshesBothLines) {
  auto controller = VXMenuController::create(menuEnvironment());
  EXPECT_EQ(controller->vexaDriverInstallStatusMenuItem()->text(), "Driver NOT Installed");
  EXPECT_EQ(controller->vexaDriverLoadStatusMenuItem()->text(), "Driver NOT Loaded");
  setDonglePresent(true);
  EXPECT_EQ(controller->vexaDriverInstallStatusMenuItem()->text(), "Driver NOT Installed") << "not before opening";
  // Qt emits this signal just before showing a menu. Emitting it by hand runs the refresh without
  // opening a window.
  emit controller->vexaDriverMasterMenu()->aboutToShow();
  EXPECT_EQ(controller->vexaDriverInstallStatusMenuItem()->text(), "Driver Installed");
  EXPECT_EQ(controller->vexaDriverLoadStatusMenuItem()->text(), "Driver Loaded");
  EXPECT_EQ(controller->menuItem()->objectName(), "menuItem");
  EXPECT_EQ(controller->vexaDriverMasterMenu()->menuAction()->objectName(), "vexaDriverMasterMenuItem");
}

TEST_F(MenusTest, InstallStopsOnAFailedRemoval) {
  setDonglePresent(true);
  auto controller = VXMenuController::create(menuEnvironment());
  // Drops whatever was logged while the controller was made, since the whole list is compared
  // below.
  log.clear();
  controller->vexaDriverInstall();
  // The empty entry is the line vexaDriverInstall writes on entry. After it come VXSudo's own
  // error and the controller's; no install error follows, which shows that the method stopped
  // there.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"", "Error uninstalling kext: the driver comes with the application",
                                                      "+uninstallKext failed"}));
  // With the file gone there is nothing to remove, so the same call now reaches installKext and
  // fails at that step.
  setDonglePresent(false);
  log.clear();
  controller->vexaDriverInstall();
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"", "Error installing kext: the driver comes with the application",
                                                      "+installKext failed"}));
}

TEST_F(MenusTest, UninstallAsksForARestartOnlyWhileLoadedAndCancelChangesNothing) {
  auto controller = VXMenuController::create(menuEnvironment());
  // Removing an absent driver counts as success and nothing is loaded, so the method returns
  // before the alert.
  controller->vexaDriverUninstall();
  EXPECT_EQ(alerts, 0) << "nothing loaded";
  setDonglePresent(true);
  chooseRestart = false;
  // The removal fails here, but the driver is still loaded and that alone decides whether the
  // alert appears.
  controller->vexaDriverUninstall();
  EXPECT_EQ(alerts, 1);
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(std::filesystem::exists(folder / kVXDongleProgramName));
  EXPECT_EQ(log.count("NSModalResponse: 1001"), 1u);
  chooseRestart = true;
  controller->vexaDriverUninstall();
  EXPECT_EQ(restarts, 1);
  // Choosing Restart writes the answer twice, before and after the check for Cancel, while Cancel
  // above wrote its 1001 once.
  EXPECT_EQ(log.count("NSModalResponse: 1000"), 2u);
}

TEST_F(MenusTest, ControlPanelOpensTheWebSite) {
  auto controller = VXMenuController::create(menuEnvironment());
  controller->controlPanel();
  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/vexa"}));
}

TEST_F(MenusTest, TheTestItemFollowsPlugAndTestMode) {
  // Plugged before the controller is made, so the disabled item comes from the update in create
  // and not from a notice.
  root->vexa()->setDevicePlugged(true);
  auto controller = VXTestMenuController::create(menuEnvironment());
  EXPECT_FALSE(controller->devicePlugItem()->isEnabled());
  EXPECT_EQ(controller->devicePlugItem()->text(), "Simulate Device Plug");
  root->vexa()->setDevicePlugged(false);
  EXPECT_TRUE(drainUntil([&] { return controller->devicePlugItem()->isEnabled(); }));

  controller->devicePlugItem()->trigger();
  // The flag flips within the trigger itself; the item's text follows through the observer, hence
  // the wait.
  EXPECT_TRUE(root->vexa()->testMode());
  EXPECT_TRUE(drainUntil([&] { return controller->devicePlugItem()->text() == "Simulate Device Unplug"; }));
  controller->devicePlugItem()->trigger();
  EXPECT_FALSE(root->vexa()->testMode());
  EXPECT_TRUE(drainUntil([&] { return controller->devicePlugItem()->text() == "Simulate Device Plug"; }));
}

}  // namespace
}  // namespace app::vexa::menus
