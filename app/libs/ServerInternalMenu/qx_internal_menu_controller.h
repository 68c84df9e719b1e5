// The internal developer menu: build information, the analytics switches, the hidden keyboard
// layout and rendering switches, the debug cursor, a codec restart, three crash tests and the
// stress tool. Built in code as a QMenu that the application appends to its menu bar when the
// user default "IncludeInternalDebugMenu" is on. Qt Widgets without moc; main thread.
#pragma once

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/libs/Event/qx_event_service.h"
#include "framework/Foundation/qx_log_sink.h"

namespace app::server_internal_menu {

inline constexpr std::uint32_t kQXKeyboardLayoutANSI = 0x414E5349;
inline constexpr std::uint32_t kQXKeyboardLayoutISO = 0x49534F20;
inline constexpr std::uint32_t kQXKeyboardLayoutJIS = 0x4A495320;
// The client command of an input record, and its crash request.
inline constexpr std::uint8_t kQXEventTypeClientCommand = 46;
inline constexpr std::uint32_t kQXClientCommandCrash = 1;

// The event rendering's switches that the menu flips.
class QXInternalMenuRendering {
 public:
  virtual ~QXInternalMenuRendering() = default;
  virtual bool legacyMode() const = 0;
  virtual void setLegacyMode(bool legacyMode) = 0;
  virtual bool showDebugDockLabel() const = 0;
  virtual void setShowDebugDockLabel(bool show) = 0;
  virtual bool debugCursorDisabled() const = 0;
  virtual void setDebugCursorDisabled(bool disabled) = 0;
};

// The video encoder service's calls, as its queue runs them.
class QXInternalMenuEncoder {
 public:
  virtual ~QXInternalMenuEncoder() = default;
  virtual void onServiceQueue(std::function<void()> work) = 0;
  virtual void stop() = 0;
  virtual void start() = 0;
};

// Empty members take the program's own.
struct QXInternalMenuEnvironment {
  std::optional<std::string> buildNumber;  // QXBuildNumberString()
  std::optional<std::string> version;      // QXVersionString()
  std::function<bool()> analyticsDisabled;
  std::function<void(bool)> setAnalyticsDisabled;
  std::function<bool()> analyticsDebugMode;
  std::function<void(bool)> setAnalyticsDebugMode;
  // The keyboard node's layout.
  std::function<std::uint32_t()> keyboardLayout;
  std::function<void(std::uint32_t)> setKeyboardLayout;
  std::function<void()> macCrash;     // std::abort(): no crash reporter here
  std::function<void()> sorvikPanic;  // SorvikPanicTest()
  std::function<void()> showStressDog;
  framework::foundation::QXLogSink log;
};

class QXInternalMenuController {
 public:
  explicit QXInternalMenuController(QXInternalMenuEnvironment environment = {});
  ~QXInternalMenuController();
  QXInternalMenuController(const QXInternalMenuController&) = delete;
  QXInternalMenuController& operator=(const QXInternalMenuController&) = delete;

  QAction* menuItem() const { return menu_->menuAction(); }
  QMenu* menu() const { return menu_.get(); }

  void setEventService(std::shared_ptr<app::event::QXEventService> service) { eventService_ = std::move(service); }
  // Kept, not used by the menu.
  void setScreenManager(std::shared_ptr<void> screenManager) { screenManager_ = std::move(screenManager); }
  void setOrivaneEventRendering(std::shared_ptr<QXInternalMenuRendering> rendering);
  // The slot of the preferences service, which the application leaves empty; reloads the layouts.
  void setPreferencesService(std::shared_ptr<void> service);
  void setVideoEncoderService(std::shared_ptr<QXInternalMenuEncoder> encoder) { encoder_ = std::move(encoder); }

  QAction* appVersionMenuItem() const { return appVersion_; }
  QAction* optimizationMenuItem() const { return optimization_; }
  QAction* analyticsONMenuItem() const { return analyticsOn_; }
  QAction* analyticsOFFMenuItem() const { return analyticsOff_; }
  QAction* analyticsDebugModeONMenuItem() const { return debugOn_; }
  QAction* analyticsDebugModeOFFMenuItem() const { return debugOff_; }
  QAction* softwareKeyboardMenuItem() const { return keyboard_->menuAction(); }
  QAction* softwareKeyboardLayoutANSIMenuItem() const { return ansi_; }
  QAction* softwareKeyboardLayoutISOMenuItem() const { return iso_; }
  QAction* softwareKeyboardLayoutJISMenuItem() const { return jis_; }
  QAction* eventRenderingMenuItem() const { return rendering_->menuAction(); }
  QAction* legacyRenderingMenuItem() const { return legacy_; }
  QAction* showActiveConfigRenderingMenuItem() const { return dockLabel_; }
  QAction* debugCursorMenuItem() const { return debugCursor_; }

  void analyticsONAction();
  void analyticsOFFAction();
  void analyticsDebugModeONAction();
  void analyticsDebugModeOFFAction();
  void softwareKeyboardLayoutAction(std::uint32_t layout);
  void legacyRenderingAction();
  void showActiveConfigRenderingAction();
  void debugCursorPositionAction();
  void reloadCodecConfig();
  void internalMacCrashAction();
  void internalClientCrashAction();
  void internalSorvikCoreCrashAction();
  void stressDogAction();

 private:
  void __setup();
  void __loadAnalyticsMenuState();
  void __loadSoftwareKeyboardMenuState();
  void __eventRenderingSetup();
  bool renderingPresent();

  QXInternalMenuEnvironment env_;
  framework::foundation::QXLogWriter log_;
  std::unique_ptr<QMenu> menu_;
  QMenu* keyboard_ = nullptr;
  QMenu* rendering_ = nullptr;
  std::shared_ptr<app::event::QXEventService> eventService_;
  std::shared_ptr<void> screenManager_;
  std::shared_ptr<void> preferencesService_;
  std::shared_ptr<QXInternalMenuRendering> renderingService_;
  std::shared_ptr<QXInternalMenuEncoder> encoder_;
  QAction* appVersion_ = nullptr;
  QAction* optimization_ = nullptr;
  QAction* analyticsOn_ = nullptr;
  QAction* analyticsOff_ = nullptr;
  QAction* debugOn_ = nullptr;
  QAction* debugOff_ = nullptr;
  QAction* ansi_ = nullptr;
  QAction* iso_ = nullptr;
  QAction* jis_ = nullptr;
  QAction* legacy_ = nullptr;
  QAction* dockLabel_ = nullptr;
  QAction* debugCursor_ = nullptr;
};

}  // namespace app::server_internal_menu
