/*
 * Builds the developer menu and carries out its commands. The Mac commands change settings through
 * the QXL10n functions and mostly finish in __selfRelaunch(), while the tablet commands are passed
 * to service_ and do nothing when it is null. The constructor fills the empty environment members
 * first, because __setup() reads them while it creates the items. Whether the tablet items show is
 * worked out again when a service is set and whenever the menu is about to open.
 */
#include "app/libs/L10n/DevTool/ServerL10nMenu/qx_l10n_menu_controller.h"

#include <QtCore/QDir>
#include <QtCore/QUrl>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QMessageBox>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/libs/L10n/Foundation/l10n_module.h"
#include "app/libs/L10n/Foundation/qx_l10n.h"

namespace app::libs::l10n {
namespace {

using framework::foundation::QXLogLevel;
using namespace std::chrono_literals;

// Set on the language items alone: its presence tells them apart in languageItems(), and its value
// is the code that __selectLanguageItem() applies.
constexpr const char* kLanguageCodeProperty = "l10nLanguageCode";

// A resources folder that cannot be opened yields an empty list rather than an exception. The sort
// is needed because directory iteration has no defined order.
std::vector<std::string> resourceLocalizations() {
  std::vector<std::string> codes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(L10nModule::shared().config().resources, error)) {
    const auto name = entry.path().filename().string();
    // Drops the six characters of ".lproj": "de.lproj" has eight, so "de" remains.
    if (entry.is_directory(error) && name.ends_with(".lproj")) codes.push_back(name.substr(0, name.size() - 6));
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

std::optional<std::filesystem::path> openPanel(const framework::foundation::QXLogWriter& log) {
  QFileDialog panel(nullptr, "Choose a strings file");
  panel.setFileMode(QFileDialog::ExistingFile);
  panel.setOption(QFileDialog::DontUseNativeDialog, false);
  // Adds hidden entries to the filter already set; assigning QDir::Hidden alone would lose the
  // flags that list files and folders.
  panel.setFilter(panel.filter() | QDir::Hidden);
  panel.setNameFilter("*.strings");
  const int response = panel.exec();
  const QStringList chosen = panel.selectedFiles();
  const std::string url = chosen.isEmpty() ? "(null)" : QUrl::fromLocalFile(chosen.first()).toString().toStdString();
  // The system log, as the panel's answer is no part of the program's own record.
  log.write(QXLogLevel::Info, fmt::format("openPanel runModal: {} {}", response, url));
  // selectedFiles() can hold a path even after a cancel, so the dialog's answer must be tested as
  // well. The log line above comes first and so records cancelled choices too.
  if (response != QDialog::Accepted || chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.first().toStdString());
}

}  // namespace

// The defaults must be in place before __setup(), which dereferences systemLanguage and
// localizations unchecked.
QXL10nMenuController::QXL10nMenuController(QXL10nMenuEnvironment environment)
    : env_(std::move(environment)), log_(env_.log), menu_(std::make_unique<QMenu>("Localization")) {
  if (!env_.mainQueue) env_.mainQueue = platform::dispatch::main_queue();
  if (!env_.localizations) env_.localizations = resourceLocalizations();
  if (!env_.systemLanguage) {
    const auto& preferences = L10nModule::shared().config().language_preferences;
    env_.systemLanguage = preferences.empty() ? std::string("(null)") : preferences.front();
  }
  // Captures this, which holds because env_ belongs to the controller and the controller cannot be
  // copied.
  if (!env_.promptForStringsFile) env_.promptForStringsFile = [this] { return openPanel(log_); };
  if (!env_.alert) {
    env_.alert = [](const std::string& message, const std::string& informative) {
      QMessageBox box(QMessageBox::Warning, QString::fromStdString(message), QString::fromStdString(message));
      box.setInformativeText(QString::fromStdString(informative));
      box.exec();
    };
  }
  __setup();
}

QXL10nMenuController::~QXL10nMenuController() = default;

// Appends to the end of the menu, so the order of calls is the order on screen. A null action
// makes a plain label. With the menu as the connection's context, the handler is cut off when
// menu_ is destroyed, before it could use a dead controller.
QAction* QXL10nMenuController::add(const char* title, void (QXL10nMenuController::*action)()) {
  QAction* item = menu_->addAction(title);
  if (action != nullptr) QObject::connect(item, &QAction::triggered, menu_.get(), [this, action] { (this->*action)(); });
  return item;
}

void QXL10nMenuController::__setup() {
  system_ = add("System Language", nullptr);
  system_->setText(QString::fromStdString(fmt::format("System Language: {}", *env_.systemLanguage)));
  system_->setEnabled(false);
  selectLanguage_ = add("Select Language", nullptr);
  selectLanguage_->setEnabled(false);
  menu_->addSeparator();
  macOS_ = add("Mac", nullptr);
  macOS_->setEnabled(false);
  add("Load Strings File…", &QXL10nMenuController::macLoadStringsFile);
  add("Reload Strings File and Relaunch", &QXL10nMenuController::reloadRelaunch);
  macDoubleSize_ = add("Double Length", &QXL10nMenuController::macDoubleSizeAction);
  macXxx_ = add("Placeholder Mode (Xxx)", &QXL10nMenuController::macXxxAction);
  add("Toggle Fast Animations", &QXL10nMenuController::macToggleFastAnimations);
  add("Reset Localization", &QXL10nMenuController::macResetL10n);
  add("Reset to State Zero", &QXL10nMenuController::macResetZeroState);
  add("Reset All User Defaults", &QXL10nMenuController::macResetAllMemory);
  menu_->addSeparator();
  // A braced list is evaluated left to right, so the array and the menu have the same order, and
  // index 0 is the heading that is disabled below.
  tablet_ = {add("iPad", nullptr),
             add("Load Strings File on iPad…", &QXL10nMenuController::iosLoadStringsFile),
             add("Toggle Fast Animations on iPad", &QXL10nMenuController::iosToggleFastAnimations),
             add("Double Length on iPad", &QXL10nMenuController::iosDoubleSizeAction),
             add("Placeholder Mode (Xxx) on iPad", &QXL10nMenuController::iosXxxAction),
             add("Reset Localization on iPad", &QXL10nMenuController::iosResetL10n),
             add("Reset iPad to State Zero", &QXL10nMenuController::iosResetZeroState),
             add("Reset All iPad User Defaults", &QXL10nMenuController::iosResetAllMemory)};
  tablet_[0]->setEnabled(false);
  for (QAction* item : {macDoubleSize_, macXxx_}) item->setCheckable(true);

  // One item per localisation right after the heading, in the resources' order; the menu has no
  // indentation levels, so the code is indented in its title.
  QAction* before = menu_->actions().value(menu_->actions().indexOf(selectLanguage_) + 1);
  // Every item goes in before the same separator, which keeps the list's order: "de" and "fr" end
  // up as heading, de, fr, separator.
  for (const auto& code : *env_.localizations) {
    auto* item = new QAction(QString::fromStdString("    " + code), menu_.get());
    item->setProperty(kLanguageCodeProperty, QString::fromStdString(code));
    QObject::connect(item, &QAction::triggered, menu_.get(), [this, item] { __selectLanguageItem(item); });
    menu_->insertAction(before, item);
  }
  __macMenuItemSetup();
  // setChecked() emits toggled() but not triggered(), so showing the stored settings starts no
  // action and no relaunch.
  macDoubleSize_->setChecked(QXL10nDoubleLengthEnabled());
  macXxx_->setChecked(QXL10nXxxEnabled());
  QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] { menuWillOpen(); });
  __update();
}

// Reads the menu itself instead of keeping a second list; an action without the property returns
// an invalid QVariant and is passed over.
std::vector<QAction*> QXL10nMenuController::languageItems() const {
  std::vector<QAction*> items;
  for (QAction* item : menu_->actions()) {
    if (item->property(kLanguageCodeProperty).isValid()) items.push_back(item);
  }
  return items;
}

void QXL10nMenuController::setL10nService(std::shared_ptr<QXL10nService> service) {
  // The channel's connection has no observation here: the items follow it each time the menu opens.
  service_ = std::move(service);
  __update();
}

void QXL10nMenuController::menuWillOpen() {
  log_.write(QXLogLevel::Info, "-[QXL10nMenuController menuWillOpen:]");
  __update();
}

// A missing service, a missing channel and a closed channel all hide the whole tablet group, its
// heading included.
void QXL10nMenuController::__update() {
  const bool connected = service_ && service_->channel() && service_->channel()->isConnected();
  for (QAction* item : tablet_) item->setVisible(connected);
}

// Without a path the title keeps whatever text it had.
void QXL10nMenuController::__macMenuItemSetup() {
  if (const auto path = QXL10nDevStringsPathIfPresent()) {
    macOS_->setText(QString::fromStdString(fmt::format("Mac: {}", path->string())));
  }
}

std::optional<std::filesystem::path> QXL10nMenuController::__promptForStringsFile() { return env_.promptForStringsFile(); }

// Returns true only for a readable table with at least one entry. A read failure raises the alert;
// an empty table returns false without one. The callers relaunch only on true.
bool QXL10nMenuController::__validateStringsAtPath(const std::filesystem::path& path) {
  std::string error;
  const auto table = QXL10nReadStringsFile(path, &error);
  if (!table) {
    env_.alert("The strings file could not be read.", error);
    return false;
  }
  return !table->empty();
}

// The task copies the callback instead of capturing this, so it can still run after the controller
// is destroyed. It runs from the queue, after the menu action has returned; the 1.5 is the delay
// handed to the callback, on top of the 250 ms.
void QXL10nMenuController::__selfRelaunch() {
  env_.mainQueue->postAfter(250ms, [relaunch = env_.relaunchAfterDelay] {
    if (relaunch) relaunch(1.5f);
  });
}

// The path is stored and shown before the file is checked, so a file that fails the check holds
// back the relaunch but not the setting.
void QXL10nMenuController::macLoadStringsFile() {
  const auto path = __promptForStringsFile();
  log_.write(QXLogLevel::Info, fmt::format("path: {}", path ? path->string() : "(null)"));
  if (!path) return;
  QXL10nSetDevStringsPath(*path);
  __macMenuItemSetup();
  if (__validateStringsAtPath(*path)) __selfRelaunch();
}

void QXL10nMenuController::reloadRelaunch() {
  const auto path = QXL10nDevStringsPathIfPresent();
  if (path && __validateStringsAtPath(*path)) __selfRelaunch();
}

// Pass only items from languageItems(): one without the property would yield an empty code.
void QXL10nMenuController::__selectLanguageItem(QAction* item) {
  const std::string code = item->property(kLanguageCodeProperty).toString().toStdString();
  log_.write(QXLogLevel::Info, fmt::format("item: {}", code));
  QXL10nSelectLanguage(code);
  __selfRelaunch();
}

// The new state comes from the stored setting, not from the check mark, because Qt has already
// flipped the mark when a click arrives here. With the setting off, a click turns the mark on,
// enabled becomes true and setChecked(true) changes nothing; on a direct call it is setChecked()
// that moves the mark.
void QXL10nMenuController::macDoubleSizeAction() {
  const bool enabled = !QXL10nDoubleLengthEnabled();
  QXL10nSetDoubleLengthEnabled(enabled);
  macDoubleSize_->setChecked(enabled);
  __selfRelaunch();
}

void QXL10nMenuController::macXxxAction() {
  const bool enabled = !QXL10nXxxEnabled();
  QXL10nSetXxxEnabled(enabled);
  macXxx_->setChecked(enabled);
  __selfRelaunch();
}

void QXL10nMenuController::macToggleFastAnimations() { QXL10nToggleFastAnimations(); }

void QXL10nMenuController::macResetL10n() {
  log_.write(QXLogLevel::Info, "-[QXL10nMenuController macResetL10n:]");
  QXL10nReset();
  __selfRelaunch();
}

void QXL10nMenuController::macResetZeroState() {
  log_.write(QXLogLevel::Info, "-[QXL10nMenuController macResetZeroState:]");
  QXL10nPostStateZeroReset();
  __selfRelaunch();
}

void QXL10nMenuController::macResetAllMemory() {
  log_.write(QXLogLevel::Info, "-[QXL10nMenuController macResetAllMemory:]");
  QXL10nResetAllUserDefaults();
  __selfRelaunch();
}

void QXL10nMenuController::iosLoadStringsFile() {
  // The dialog opens even without a service; the chosen path is then dropped.
  if (const auto path = __promptForStringsFile(); path && service_) service_->sendStringsFile(*path);
}
void QXL10nMenuController::iosToggleFastAnimations() {
  if (service_) service_->sendToggleFastAnimations();
}
// Each click sends true, whereas the Mac item flips its setting. This item is not checkable and
// shows nothing of the tablet's state.
void QXL10nMenuController::iosDoubleSizeAction() {
  if (service_) service_->sendDoubleLengthSetEnabled(true);
}
void QXL10nMenuController::iosXxxAction() {
  if (service_) service_->sendXxxSetEnabled(true);
}
void QXL10nMenuController::iosResetL10n() {
  log_.write(QXLogLevel::Info, "-[QXL10nMenuController iosResetL10n:]");
  if (service_) service_->sendL10nReset();
}
void QXL10nMenuController::iosResetZeroState() {
  log_.write(QXLogLevel::Info, "-[QXL10nMenuController iosResetZeroState:]");
  if (service_) service_->sendStateZeroReset();
}
void QXL10nMenuController::iosResetAllMemory() {
  log_.write(QXLogLevel::Info, "-[QXL10nMenuController iosResetAllMemory:]");
  if (service_) service_->sendUserDefaultsReset();
}

}  // namespace app::libs::l10n
