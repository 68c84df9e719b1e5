// The localisation developer menu: the Mac's test settings of the localisation module (a
// development strings file, a language, double length, placeholder mode and three resets), each
// change but the fast-animation toggle ending in a relaunch, and the same commands for a connected
// tablet through a QXL10nService (hidden without one, which is always here). Built in code as a
// QMenu that the application puts in its menu bar. Qt Widgets without moc; main thread.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/L10n/DevTool/qx_l10n_service.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/dispatch/main_queue.h"

namespace app::libs::l10n {

// Empty members take the program's own.
struct QXL10nMenuEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  // The localisation codes of the resources, in their order (the "<code>.lproj" folders by name).
  std::optional<std::vector<std::string>> localizations;
  // The first of the user's preferred languages.
  std::optional<std::string> systemLanguage;
  // An open dialog for one "*.strings" file, hidden files shown; none when cancelled.
  std::function<std::optional<std::filesystem::path>()> promptForStringsFile;
  // A modal alert of a read error: message and informative text.
  std::function<void(const std::string&, const std::string&)> alert;
  // The application's relaunch with its delay in seconds; nothing when not given.
  std::function<void(float)> relaunchAfterDelay;
  framework::foundation::QXLogSink log;
};

class QXL10nMenuController {
 public:
  explicit QXL10nMenuController(QXL10nMenuEnvironment environment = {});
  ~QXL10nMenuController();
  QXL10nMenuController(const QXL10nMenuController&) = delete;
  QXL10nMenuController& operator=(const QXL10nMenuController&) = delete;

  // The item for the application's menu bar; its menu is the developer menu.
  QAction* menuItem() const { return menu_->menuAction(); }
  QMenu* menu() const { return menu_.get(); }

  void setL10nService(std::shared_ptr<QXL10nService> service);
  const std::shared_ptr<QXL10nService>& l10nService() const { return service_; }
  void menuWillOpen();

  QAction* systemMenuItem() const { return system_; }
  QAction* selectLanguageMenuItem() const { return selectLanguage_; }
  QAction* macOSMenuItem() const { return macOS_; }
  QAction* macDoubleSizeMenuItem() const { return macDoubleSize_; }
  QAction* macXxxMenuItem() const { return macXxx_; }
  // The eight tablet items, the tablet's heading first.
  const std::array<QAction*, 8>& tabletItems() const { return tablet_; }
  // The language items, in menu order.
  std::vector<QAction*> languageItems() const;

  // Actions.
  void macLoadStringsFile();
  void reloadRelaunch();
  void __selectLanguageItem(QAction* item);
  void macDoubleSizeAction();
  void macXxxAction();
  void macToggleFastAnimations();
  void macResetL10n();
  void macResetZeroState();
  void macResetAllMemory();
  void iosLoadStringsFile();
  void iosToggleFastAnimations();
  void iosDoubleSizeAction();
  void iosXxxAction();
  void iosResetL10n();
  void iosResetZeroState();
  void iosResetAllMemory();

 private:
  void __setup();
  void __update();
  void __macMenuItemSetup();
  std::optional<std::filesystem::path> __promptForStringsFile();
  bool __validateStringsAtPath(const std::filesystem::path& path);
  void __selfRelaunch();
  QAction* add(const char* title, void (QXL10nMenuController::*action)());

  QXL10nMenuEnvironment env_;
  framework::foundation::QXLogWriter log_;
  std::unique_ptr<QMenu> menu_;
  std::shared_ptr<QXL10nService> service_;
  QAction* system_ = nullptr;
  QAction* selectLanguage_ = nullptr;
  QAction* macOS_ = nullptr;
  QAction* macDoubleSize_ = nullptr;
  QAction* macXxx_ = nullptr;
  std::array<QAction*, 8> tablet_{};
};

}  // namespace app::libs::l10n
