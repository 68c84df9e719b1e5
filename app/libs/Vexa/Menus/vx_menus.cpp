/*
 * Two Qt menus are built here and tied to the driver status object and to the display node of the
 * state tree. An environment is resolved first, which fills the unset services and hooks with real
 * ones, so the controllers call them without checking. Both controllers are made through create,
 * because registering as an observer needs an object that a shared pointer already owns. The
 * driver lines are read afresh whenever their submenu opens, whereas the test item follows notices
 * from the node. makeVexaMenus decides from the user defaults which controllers exist at all.
 */
#include "app/libs/Vexa/Menus/vx_menus.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <fmt/format.h>

#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "platform/power/restart.h"

namespace app::vexa::menus {

using framework::foundation::QXLogLevel;

namespace {

// These strings serve both to register an observer and to compare in systemDidChangeKeypath, so
// they have to match the key paths the node reports.
constexpr const char* kDevicePlugged = "devicePlugged";
constexpr const char* kTestMode = "testMode";

// The row is disabled because it only shows text. The menu owns the returned action, so callers
// must not delete it. Name and title are read as Latin-1; a title with other characters needs
// fromUtf8, as the display sizes use.
QAction* statusItem(QMenu& menu, const char* name, const char* title) {
  QAction* action = menu.addAction(QString::fromLatin1(title));
  action->setObjectName(QString::fromLatin1(name));
  action->setEnabled(false);
  return action;
}

}  // namespace

// Works on a copy, so the caller's environment stays as it was and a field that is already set is
// kept. The log sink is the one field passed on without a default.
VXMenuEnvironment VXMenuEnvironment::resolved() const {
  VXMenuEnvironment out = *this;
  // The global tree is reached only when no node was given, which lets tests work with a tree of
  // their own.
  if (!out.vexa) out.vexa = runtime_system::TRGlobal::globalSystem().vexa();
  if (!out.sudo) out.sudo = VXSudo::sharedInstance();
  if (!out.openUrl) {
    out.openUrl = [](const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  }
  if (!out.confirmRestart) {
    out.confirmRestart = [](const std::string& message, const std::string& informative) {
      QMessageBox alert;
      alert.setText(QString::fromStdString(message));
      alert.setInformativeText(QString::fromStdString(informative));
      QPushButton* restart = alert.addButton(QStringLiteral("Restart"), QMessageBox::AcceptRole);
      alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
      alert.exec();
      // True for the Restart button alone; closing the box in another way, such as with Escape,
      // counts as Cancel.
      return alert.clickedButton() == static_cast<QAbstractButton*>(restart);
    };
  }
  if (!out.restart) out.restart = [](std::string* error) { return platform::power::requestRestart(error); };
  if (!out.chooseEdidFile) {
    out.chooseEdidFile = []() -> std::optional<std::string> {
      QFileDialog panel;
      panel.setFileMode(QFileDialog::ExistingFile);
      // Setting a filter replaces the dialog's default one, so hidden files have to be named to be
      // listed.
      panel.setFilter(QDir::Files | QDir::Hidden);
      panel.setNameFilter(QStringLiteral("*.bin"));
      // The list is checked as well as the result, because front() on an empty list is undefined.
      if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
      return panel.selectedFiles().front().toStdString();
    };
  }
  // A site that was given stays, even an empty one; controlPanel takes an empty text to mean that
  // there is no site.
  if (!out.webSite) out.webSite = VEXA_WEB_SITE;
  return out;
}

// Display-product menu.

std::shared_ptr<VXMenuController> VXMenuController::create(VXMenuEnvironment environment) {
  // The constructor is private, so make_shared cannot call it. setup() has to wait until the
  // shared pointer exists: shared_from_this inside the constructor would throw.
  auto controller = std::shared_ptr<VXMenuController>(new VXMenuController(std::move(environment)));
  controller->setup();
  return controller;
}

// log_ takes its sink from environment_, which relies on environment_ being declared before log_
// in the class.
VXMenuController::VXMenuController(VXMenuEnvironment environment)
    : environment_(environment.resolved()), log_(environment_.logSink) {}

VXMenuController::~VXMenuController() = default;

void VXMenuController::setup() {
  menuItem_ = std::make_unique<QMenu>(QStringLiteral("Vexa"));
  menuItem_->setObjectName(QStringLiteral("menuItem"));
  // The handlers live in actions that this controller owns through its menu. A shared pointer held
  // in them would form a cycle and keep the controller alive forever.
  const std::weak_ptr<VXMenuController> weak = shared_from_this();
  // Ties a click to a method of the controller. The handler copies the weak pointer, and the lock
  // keeps the controller alive while the method runs, which matters when a modal alert is open.
  // The action is also the connection's context, so the connection ends with it.
  const auto bind = [&weak](QAction* action, std::function<void(VXMenuController&)> run) {
    QObject::connect(action, &QAction::triggered, action, [weak, run = std::move(run)] {
      if (auto self = weak.lock()) run(*self);
    });
  };

  vexaMasterMenu_ = menuItem_->addMenu(QStringLiteral("Display"));
  vexaMasterMenu_->menuAction()->setObjectName(QStringLiteral("vexaMasterMenuItem"));
  vexaStatusMenuItem_ = statusItem(*vexaMasterMenu_, "vexaStatusMenuItem", "Status: Unknown");
  vexaDisplayStatusMenuItem_ = statusItem(*vexaMasterMenu_, "vexaDisplayStatusMenuItem", "Display: Unknown");
  vexaMasterMenu_->addSeparator();
  const struct {
    const char* title;
    int width, height;
    bool retina;
  } sizes[] = {{"1024 × 768", 1024, 768, false},   {"1024 × 768 HiDPI", 1024, 768, true},
               {"1112 × 834", 1112, 834, false},   {"1112 × 834 HiDPI", 1112, 834, true},
               {"1366 × 1024", 1366, 1024, false}, {"1366 × 1024 HiDPI", 1366, 1024, true}};
  for (const auto& size : sizes) {
    // The size is captured by copy, as the table is gone once setup returns. The titles hold a
    // "×", which takes more than one byte in UTF-8.
    bind(vexaMasterMenu_->addAction(QString::fromUtf8(size.title)),
         [size](VXMenuController& self) { self.configureVexaDisplay(size.width, size.height, size.retina); });
  }
  bind(vexaMasterMenu_->addAction(QStringLiteral("Disable")), [](VXMenuController& self) { self.vexaDisableAction(); });

  vexaDriverMasterMenu_ = menuItem_->addMenu(QStringLiteral("Driver"));
  vexaDriverMasterMenu_->menuAction()->setObjectName(QStringLiteral("vexaDriverMasterMenuItem"));
  // Both driver lines start empty and get their text from updateVexaDriverMenu further down.
  vexaDriverInstallStatusMenuItem_ = statusItem(*vexaDriverMasterMenu_, "vexaDriverInstallStatusMenuItem", "");
  vexaDriverLoadStatusMenuItem_ = statusItem(*vexaDriverMasterMenu_, "vexaDriverLoadStatusMenuItem", "");
  vexaDriverMasterMenu_->addSeparator();
  bind(vexaDriverMasterMenu_->addAction(QStringLiteral("Install Driver")),
       [](VXMenuController& self) { self.vexaDriverInstall(); });
  bind(vexaDriverMasterMenu_->addAction(QStringLiteral("Uninstall Driver")),
       [](VXMenuController& self) { self.vexaDriverUninstall(); });

  menuItem_->addSeparator();
  bind(menuItem_->addAction(QStringLiteral("Control Panel…")), [](VXMenuController& self) { self.controlPanel(); });

  environment_.vexa->addObserver(shared_from_this(), kDevicePlugged);
  updateVexaMenu();
  // Fills the driver lines once now, so they can be read before the submenu has ever been opened.
  updateVexaDriverMenu();
  for (QMenu* menu : {vexaMasterMenu_.data(), vexaDriverMasterMenu_.data()}) {
    // The driver status is asked for and not observed, so opening the menu is the moment to read
    // it again. Until then the lines may show an older state.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [weak, menu] {
      if (auto self = weak.lock()) self->menuWillOpen(menu);
    });
  }
}

void VXMenuController::systemDidChangeKeypath(runtime_system::QXCoreStateSystem&, const std::string& keypath) {
  if (keypath == kDevicePlugged) updateVexaMenu();
}

void VXMenuController::menuWillOpen(QMenu* menu) {
  if (menu == vexaMasterMenu_) updateVexaMenu();
  if (menu == vexaDriverMasterMenu_) updateVexaDriverMenu();
}

// Asks VXSudo both questions anew and caches neither answer; the two lines are set independently
// of each other.
void VXMenuController::updateVexaDriverMenu() {
  const bool installed = environment_.sudo->isKextInstalled();
  const bool loaded = environment_.sudo->isKextLoaded();
  vexaDriverInstallStatusMenuItem_->setText(installed ? QStringLiteral("Driver Installed")
                                                      : QStringLiteral("Driver NOT Installed"));
  vexaDriverLoadStatusMenuItem_->setText(loaded ? QStringLiteral("Driver Loaded") : QStringLiteral("Driver NOT Loaded"));
}

void VXMenuController::configureVexaDisplay(int, int, bool) {}

// resolved() has given webSite a value in every case, so it can be dereferenced here. With an
// empty text a log line is written and nothing is opened.
void VXMenuController::controlPanel() {
  if (environment_.webSite->empty()) {
    log_.write(QXLogLevel::Info, "No web site for the display product in this build");
    return;
  }
  environment_.openUrl(*environment_.webSite);
}

// Hands on the chosen path, or none when cancelled. The log shows "openPanel runModal: 1
// /tmp/a.bin" for a choice of that file and "openPanel runModal: 0 (null)" for a cancel.
std::optional<std::string> VXMenuController::promptForEDIDFile() {
  const auto chosen = environment_.chooseEdidFile();
  log_.write(QXLogLevel::Info, fmt::format("openPanel runModal: {} {}", chosen ? 1 : 0, chosen.value_or("(null)")));
  return chosen;
}

// Replaces the driver in a fixed order: remove the old one, install, then load. The first failure
// ends it, and the outcome reaches the caller only through the log.
void VXMenuController::vexaDriverInstall() {
  log_.write(QXLogLevel::Info, "");
  auto& sudo = *environment_.sudo;
  // installKext refuses to write over an installed driver, so the old one has to go first. With
  // none installed the removal is skipped.
  if (sudo.isKextInstalled() && !sudo.uninstallKext()) {
    log_.write(QXLogLevel::Error, "+uninstallKext failed");
    return;
  }
  if (!sudo.installKext()) {
    log_.write(QXLogLevel::Error, "+installKext failed");
    return;
  }
  if (!sudo.loadKext()) log_.write(QXLogLevel::Error, "+loadKext failed");
}

void VXMenuController::vexaDriverUninstall() {
  log_.write(QXLogLevel::Info, "");
  auto& sudo = *environment_.sudo;
  // A failed removal is logged but does not end the method; whether to offer a restart depends on
  // the loaded state alone.
  if (!sudo.uninstallKext()) log_.write(QXLogLevel::Error, "uninstallKext failed");
  if (!sudo.isKextLoaded()) return;
  const bool restart = environment_.confirmRestart(
      "Please Restart your Mac", "To completely uninstall the Vexa driver you will need to restart your Mac");
  // The first button answers 1000, the second 1001.
  const int response = restart ? 1000 : 1001;
  log_.write(QXLogLevel::Info, fmt::format("NSModalResponse: {}", response));
  if (!restart) return;
  // The same answer is logged a second time once Restart is certain, so a restart leaves two lines
  // with 1000 and a cancel one line with 1001. The menu test counts them.
  log_.write(QXLogLevel::Info, fmt::format("NSModalResponse: {}", response));
  std::string error;
  // The hook reports its reason through the string, which is logged only when the request did not
  // go out.
  if (!environment_.restart(&error)) log_.write(QXLogLevel::Error, error);
}

// Test menu.

std::shared_ptr<VXTestMenuController> VXTestMenuController::create(VXMenuEnvironment environment) {
  auto controller = std::shared_ptr<VXTestMenuController>(new VXTestMenuController(std::move(environment)));
  // Sets the item from the node's present state before any notice arrives, so a product plugged
  // earlier already shows as a disabled item.
  controller->updateDevicePlugItemUI();
  controller->environment_.vexa->addObserver(controller, kTestMode);
  controller->environment_.vexa->addObserver(controller, kDevicePlugged);
  return controller;
}

VXTestMenuController::VXTestMenuController(VXMenuEnvironment environment)
    : environment_(environment.resolved()), menuItem_(std::make_unique<QMenu>(QStringLiteral("Vexa Test"))) {
  menuItem_->setObjectName(QStringLiteral("menuItem"));
  devicePlugItem_ = menuItem_->addAction(QStringLiteral("Simulate Device Plug"));
  devicePlugItem_->setObjectName(QStringLiteral("devicePlugItem"));
  // A plain this is enough here: the action belongs to the menu that this controller owns, so the
  // connection ends when the controller does.
  QObject::connect(devicePlugItem_, &QAction::triggered, devicePlugItem_, [this] { simulateDevicePlug(); });
}

VXTestMenuController::~VXTestMenuController() = default;

// Both paths lead to one update because the item depends on both: devicePlugged decides whether it
// is enabled, testMode which text it shows.
void VXTestMenuController::systemDidChangeKeypath(runtime_system::QXCoreStateSystem&, const std::string& keypath) {
  if (keypath == kTestMode || keypath == kDevicePlugged) updateDevicePlugItemUI();
}

// Derives the whole item from the node, so repeated or reordered notices do no harm. Unplugged
// with test mode on gives an enabled "Simulate Device Unplug"; plugged gives a disabled item
// whatever the text.
void VXTestMenuController::updateDevicePlugItemUI() {
  devicePlugItem_->setEnabled(!environment_.vexa->devicePlugged());
  devicePlugItem_->setText(environment_.vexa->testMode() ? QStringLiteral("Simulate Device Unplug")
                                                         : QStringLiteral("Simulate Device Plug"));
}

// Flips the flag and leaves the item alone; its text changes when the node's notice comes back
// through systemDidChangeKeypath.
void VXTestMenuController::simulateDevicePlug() { environment_.vexa->setTestMode(!environment_.vexa->testMode()); }

// A default that is off leaves its pointer null, and then no menu is built and no observer
// registered. Each controller resolves its own copy of the environment.
VXMenus makeVexaMenus(const platform::foundation::UserDefaults& defaults, const VXMenuEnvironment& environment) {
  VXMenus out;
  if (defaults.boolForKey(kIncludeVexaMenuKey)) out.vexaMenu = VXMenuController::create(environment);
  if (defaults.boolForKey(kVexaTestMenuKey)) out.testMenu = VXTestMenuController::create(environment);
  return out;
}

}  // namespace app::vexa::menus
