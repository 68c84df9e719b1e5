/*
 * Builds a QMenu of debugging switches whose check marks mirror state held elsewhere. The
 * constructor first fills the empty environment hooks, because building the menu already calls
 * some of them. The analytics, keyboard and rendering switches write through a hook or the
 * rendering service and then read the state back, so a mark shows what the state became, not what
 * was clicked. The event, rendering and encoder services arrive later through setters, and the
 * actions that need them test for null first.
 */
#include "app/libs/ServerInternalMenu/qx_internal_menu_controller.h"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

#include "app/libs/Event/qx_event_stream.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_keyboard_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/ServerInternalMenu/qx_stress_dog_window_controller.h"
#include "framework/Analytics/qx_analytics.h"
#include "framework/Foundation/qx_platform.h"
#include "framework/Foundation/qx_sorvik_helpers.h"

namespace app::server_internal_menu {
namespace {

using framework::foundation::QXLogLevel;
constexpr const char* kOptimization = "Release";

// The title is read as UTF-8, which the ellipsis in "Stress Dog…" needs.
template <typename Call>
QAction* addItem(QMenu* menu, const char* title, Call call) {
  QAction* item = menu->addAction(title);
  // The menu is the context object, so the connection ends with it. The callbacks capture the
  // controller, which owns the root menu and, through it, the submenus.
  QObject::connect(item, &QAction::triggered, menu, std::move(call));
  return item;
}

// Qt flips the mark of a checkable action before it emits triggered, so each handler has to set
// the mark from the real state afterwards.
QAction* checkable(QAction* item) {
  item->setCheckable(true);
  return item;
}

}  // namespace

// log_ is built from env_, not from the parameter, which has been moved from by then; this relies
// on env_ being declared before log_.
QXInternalMenuController::QXInternalMenuController(QXInternalMenuEnvironment environment)
    : env_(std::move(environment)), log_(env_.log), menu_(std::make_unique<QMenu>()) {
  using framework::analytics::QXAnalytics;
  // Without a build number the menu title becomes "(Release b(null))".
  if (!env_.buildNumber) env_.buildNumber = framework::foundation::QXBuildNumberString().value_or("(null)");
  if (!env_.version) env_.version = framework::foundation::QXVersionString();
  // Getter and setter are filled separately. A caller that replaces one should replace the other
  // too, or the marks would be read from a different place than the actions write to.
  if (!env_.analyticsDisabled) env_.analyticsDisabled = [] { return QXAnalytics::isDisabled(); };
  if (!env_.setAnalyticsDisabled) env_.setAnalyticsDisabled = [](bool v) { QXAnalytics::setDisabled(v); };
  if (!env_.analyticsDebugMode) env_.analyticsDebugMode = [] { return QXAnalytics::isDebugMode(); };
  if (!env_.setAnalyticsDebugMode) env_.setAnalyticsDebugMode = [](bool v) { QXAnalytics::setDebugMode(v); };
  if (!env_.keyboardLayout) {
    env_.keyboardLayout = []() -> std::uint32_t {
      const auto& keyboard = app::runtime_system::TRGlobal::globalSystem().keyboard();
      // 0 equals none of the three layout codes, so without a keyboard all three marks stay clear.
      return keyboard ? keyboard->layout() : 0;
    };
  }
  if (!env_.setKeyboardLayout) {
    env_.setKeyboardLayout = [](std::uint32_t layout) {
      if (const auto& keyboard = app::runtime_system::TRGlobal::globalSystem().keyboard()) keyboard->setLayout(layout);
    };
  }
  if (!env_.macCrash) env_.macCrash = [] { std::abort(); };
  if (!env_.sorvikPanic) env_.sorvikPanic = [] { framework::foundation::SorvikPanicTest(); };
  if (!env_.showStressDog) env_.showStressDog = [] { QXStressDogWindowController::sharedDog().showWindow(); };
  // This order matters: __eventRenderingSetup dereferences items that __setup creates.
  __setup();
  __eventRenderingSetup();
}

QXInternalMenuController::~QXInternalMenuController() = default;

// Needs the build number, version and getter hooks filled, since it dereferences or calls them
// unchecked.
void QXInternalMenuController::__setup() {
  menu_->setTitle(QString::fromStdString(fmt::format("({} b{})", kOptimization, *env_.buildNumber)));
  appVersion_ = menu_->addAction(QString::fromStdString(fmt::format("Version: {}", *env_.version)));
  optimization_ = menu_->addAction(QString::fromStdString(fmt::format("Optimization: {}", kOptimization)));
  menu_->addSeparator();

  QMenu* analytics = menu_->addMenu("Analytics");
  // ON and OFF are two independent actions without a QActionGroup; only __loadAnalyticsMenuState
  // keeps them exclusive.
  analyticsOn_ = checkable(addItem(analytics, "Analytics ON", [this] { analyticsONAction(); }));
  analyticsOff_ = checkable(addItem(analytics, "Analytics OFF", [this] { analyticsOFFAction(); }));
  analytics->addSeparator();
  debugOn_ = checkable(addItem(analytics, "Debug Mode ON", [this] { analyticsDebugModeONAction(); }));
  debugOff_ = checkable(addItem(analytics, "Debug Mode OFF", [this] { analyticsDebugModeOFFAction(); }));

  keyboard_ = menu_->addMenu("Software Keyboard Layout");
  ansi_ = checkable(addItem(keyboard_, "ANSI", [this] { softwareKeyboardLayoutAction(kQXKeyboardLayoutANSI); }));
  iso_ = checkable(addItem(keyboard_, "ISO", [this] { softwareKeyboardLayoutAction(kQXKeyboardLayoutISO); }));
  jis_ = checkable(addItem(keyboard_, "JIS", [this] { softwareKeyboardLayoutAction(kQXKeyboardLayoutJIS); }));

  rendering_ = menu_->addMenu("Event Rendering");
  legacy_ = checkable(addItem(rendering_, "Legacy Rendering", [this] { legacyRenderingAction(); }));
  dockLabel_ = checkable(addItem(rendering_, "Show Active Config", [this] { showActiveConfigRenderingAction(); }));

  debugCursor_ = checkable(addItem(menu_.get(), "Debug Cursor Position", [this] { debugCursorPositionAction(); }));
  addItem(menu_.get(), "Reload Codec Config", [this] { reloadCodecConfig(); });
  menu_->addSeparator();
  addItem(menu_.get(), "Mac crash", [this] { internalMacCrashAction(); });
  addItem(menu_.get(), "Client crash", [this] { internalClientCrashAction(); });
  addItem(menu_.get(), "Framework crash", [this] { internalSorvikCoreCrashAction(); });
  menu_->addSeparator();
  addItem(menu_.get(), "Stress Dog…", [this] { stressDogAction(); });

  // The loaders dereference the items, so they can run only once the submenus above are complete.
  __loadAnalyticsMenuState();
  __loadSoftwareKeyboardMenuState();
  // Hiding the submenu's own action removes the entry from the menu, but the items inside exist
  // and still respond to trigger().
  keyboard_->menuAction()->setVisible(false);
  rendering_->menuAction()->setVisible(false);
}

// Each flag drives a pair of marks. With disabled true, OFF is checked and ON cleared, so exactly
// one of the two is set.
void QXInternalMenuController::__loadAnalyticsMenuState() {
  const bool disabled = env_.analyticsDisabled();
  const bool debug = env_.analyticsDebugMode();
  analyticsOn_->setChecked(!disabled);
  analyticsOff_->setChecked(disabled);
  debugOn_->setChecked(debug);
  debugOff_->setChecked(!debug);
}

void QXInternalMenuController::__loadSoftwareKeyboardMenuState() {
  const std::uint32_t layout = env_.keyboardLayout();
  ansi_->setChecked(layout == kQXKeyboardLayoutANSI);
  iso_->setChecked(layout == kQXKeyboardLayoutISO);
  jis_->setChecked(layout == kQXKeyboardLayoutJIS);
}

// Without a rendering service both marks are cleared; the null test also guards the calls behind
// it.
void QXInternalMenuController::__eventRenderingSetup() {
  legacy_->setChecked(renderingService_ && renderingService_->legacyMode());
  dockLabel_->setChecked(renderingService_ && renderingService_->showDebugDockLabel());
}

void QXInternalMenuController::setOrivaneEventRendering(std::shared_ptr<QXInternalMenuRendering> rendering) {
  renderingService_ = std::move(rendering);
  __eventRenderingSetup();
}

// The service is held as void, so nothing can be called on it here; setting it only keeps it alive
// and refreshes the layout marks.
void QXInternalMenuController::setPreferencesService(std::shared_ptr<void> service) {
  preferencesService_ = std::move(service);
  __loadSoftwareKeyboardMenuState();
}

void QXInternalMenuController::analyticsONAction() {
  // The stored flag is the inverse of the label: ON writes false to "disabled".
  env_.setAnalyticsDisabled(false);
  __loadAnalyticsMenuState();
}
void QXInternalMenuController::analyticsOFFAction() {
  env_.setAnalyticsDisabled(true);
  __loadAnalyticsMenuState();
}
void QXInternalMenuController::analyticsDebugModeONAction() {
  env_.setAnalyticsDebugMode(true);
  __loadAnalyticsMenuState();
}
void QXInternalMenuController::analyticsDebugModeOFFAction() {
  env_.setAnalyticsDebugMode(false);
  __loadAnalyticsMenuState();
}

void QXInternalMenuController::softwareKeyboardLayoutAction(std::uint32_t layout) {
  env_.setKeyboardLayout(layout);
  __loadSoftwareKeyboardMenuState();
}

// Logs an assertion and returns false when the service is missing, so callers must leave early on
// false.
bool QXInternalMenuController::renderingPresent() {
  if (renderingService_) return true;
  log_.assertion("_orivaneEventRendering != nil", "orivaneEventRendering nil");
  return false;
}

void QXInternalMenuController::legacyRenderingAction() {
  if (!renderingPresent()) return;
  renderingService_->setLegacyMode(!renderingService_->legacyMode());
  __eventRenderingSetup();
}

void QXInternalMenuController::showActiveConfigRenderingAction() {
  // Unlike the other two rendering actions, this one returns without logging an assertion.
  if (!renderingService_) return;
  renderingService_->setShowDebugDockLabel(!renderingService_->showDebugDockLabel());
  __eventRenderingSetup();
}

void QXInternalMenuController::debugCursorPositionAction() {
  if (!renderingPresent()) {
    // Qt has already flipped the mark by the time this runs from a click, so it must be cleared by
    // hand.
    debugCursor_->setChecked(false);
    return;
  }
  // The service stores "disabled" while the mark shows "enabled". From disabled = true the toggle
  // stores false and checks the item.
  const bool disabled = !renderingService_->debugCursorDisabled();
  renderingService_->setDebugCursorDisabled(disabled);
  debugCursor_->setChecked(!disabled);
}

void QXInternalMenuController::reloadCodecConfig() {
  if (!encoder_) return;
  // Each task holds its own reference to the encoder, so replacing encoder_ before the queue runs
  // cannot destroy it. Stop and start are queued separately and rely on the queue keeping their
  // order.
  encoder_->onServiceQueue([encoder = encoder_] { encoder->stop(); });
  encoder_->onServiceQueue([encoder = encoder_] { encoder->start(); });
}

void QXInternalMenuController::internalMacCrashAction() { env_.macCrash(); }

void QXInternalMenuController::internalClientCrashAction() {
  auto record = app::event::QXEventStream::event();
  record[4] = kQXEventTypeClientCommand;
  // Writes the command low byte first into bytes 8 to 11; the crash value 1 becomes 1, 0, 0, 0.
  for (int i = 0; i < 4; ++i) record[8 + i] = static_cast<std::uint8_t>(kQXClientCommandCrash >> (8 * i));
  if (eventService_) eventService_->sendEvent(record.data());
}

void QXInternalMenuController::internalSorvikCoreCrashAction() { env_.sorvikPanic(); }

void QXInternalMenuController::stressDogAction() {
  log_.write(QXLogLevel::Info, "stressDogAction");
  env_.showStressDog();
}

}  // namespace app::server_internal_menu
