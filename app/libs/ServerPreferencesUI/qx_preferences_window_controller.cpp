/*
 * Runs the preferences window by joining its controls to a settings object and that object to the
 * state tree, so a change on either side passes through the settings to the other. The constructor
 * fills empty environment entries, builds the window, settings and observable, then calls
 * windowDidLoad, which wires the controls before it binds the state. Display limits skip the
 * settings and go straight to the user defaults, and the peer-to-peer switch goes to the bridge
 * object and the ES manager. The destructor cuts the application signals and removes the state
 * bindings.
 */
#include "app/libs/ServerPreferencesUI/qx_preferences_window_controller.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabWidget>

#include <chrono>

#include "app/Orivane/Orivane/bundle_version.h"
#include "app/libs/L10n/Foundation/linux/l10n_linux.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/ServerPreferencesUI/qx_display_limits.h"
#include "app/libs/ServerPreferencesUI/qx_preferences_settings.h"
#include "app/libs/ServerPreferencesUI/qx_qt_property_observable.h"
#include "app/libs/ServerPreferencesUI/ui_QXPreferencesWindowController.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"

namespace app::server_preferences_ui {
namespace {

using framework::foundation::CGSize;
using runtime_system::TRGlobal;

// The control's items carry their tags as item data.
void setTags(QComboBox* popUp, std::initializer_list<int> tags) {
  // Tags go to items by position, so a list must follow the order of the form's items. With {0, 1,
  // 3} the third item carries 3.
  int index = 0;
  for (int tag : tags) popUp->setItemData(index++, tag);
}

// Answers -1 when nothing is selected or the item has no tag, so callers must treat a negative
// result as no choice.
int selectedTag(const QComboBox* popUp) {
  const QVariant tag = popUp->currentData();
  return tag.isValid() ? tag.toInt() : -1;
}

// A tag that no item carries makes findData answer -1, which clears the selection; windowDidLoad
// passes -1 for just that. The action handlers listen to activated, which Qt raises only for a
// user's pick, so showing a value here runs none of them.
void selectTag(QComboBox* popUp, long long tag) {
  const QSignalBlocker quiet(popUp);
  popUp->setCurrentIndex(popUp->findData(static_cast<int>(tag)));
}

// The alpha of 51 out of 255 makes the red one fifth opaque, so the title stays readable.
void showOnRedLayer(QLabel* title) {
  title->setStyleSheet(
      "background-color: rgba(255, 0, 0, 51); border: 1px solid rgba(255, 0, 0, 51); border-radius: 4px;");
  title->setVisible(true);
}

// Looked up at each use instead of being kept. The callers test for null, so without a host their
// action does nothing.
std::shared_ptr<framework::networking::connectivity::QXHost> sharedHost() {
  return framework::networking::connectivity::ConnectivityHost::sharedInstance();
}

// A checkbox and a Boolean setting kept equal both ways; answers the step that shows the setting.
template <typename Getter, typename Setter, typename Signal>
std::function<void()> bindCheckbox(QAbstractButton* box, QXPreferencesSettings* settings, Getter get, Setter set,
                                   Signal changed) {
  // The settings object is the connection's context, so the link ends when either it or the box is
  // destroyed.
  QObject::connect(box, &QAbstractButton::toggled, settings, [settings, set](bool on) { (settings->*set)(on); });
  auto show = [box, settings, get] {
    // Without the blocker, setChecked would raise toggled and send the shown value back to the
    // setting as if the user had chosen it.
    const QSignalBlocker quiet(box);
    box->setChecked((settings->*get)());
  };
  QObject::connect(settings, changed, box, show);
  return show;
}

// A pop-up whose item tags are a setting's values.
template <typename Getter, typename Setter, typename Signal>
std::function<void()> bindPopUp(QComboBox* popUp, QXPreferencesSettings* settings, Getter get, Setter set,
                                Signal changed) {
  QObject::connect(popUp, &QComboBox::activated, settings, [popUp, settings, set](int) {
    // The test must come before the cast: -1 turned into a 32-bit uint would be stored as
    // 4294967295.
    if (const int tag = selectedTag(popUp); tag >= 0) (settings->*set)(static_cast<uint>(tag));
  });
  auto show = [popUp, settings, get] { selectTag(popUp, (settings->*get)()); };
  QObject::connect(settings, changed, popUp, show);
  return show;
}

}  // namespace

// Every member that windowDidLoad uses has to be ready before the call at the end: first the
// environment, then the form, then the settings and the observable. An entry the caller has filled
// is kept, so single parts can be replaced. restartEncoder gets no default here and is tested when
// used.
QXPreferencesWindowController::QXPreferencesWindowController(QXPreferencesEnvironment environment)
    : env_(std::move(environment)) {
  if (!env_.mainQueue) env_.mainQueue = platform::dispatch::main_queue();
  if (!env_.defaults) env_.defaults = platform::foundation::standardUserDefaults();
  if (!env_.connectivity) env_.connectivity = TRGlobal::globalSystem().connectivity();
  if (!env_.video) env_.video = TRGlobal::globalSystem().video();
  if (!env_.vexa) env_.vexa = TRGlobal::globalSystem().vexa();
  if (!env_.bridgeConnectivity) {
    // The root is fetched at each call, so the answer can be null at one time and an object later.
    // Users of bridge() therefore test it each time.
    env_.bridgeConnectivity = []() -> std::shared_ptr<orivane::GlobalState::Connectivity> {
      const auto& root = orivane::GlobalState::shared();
      return root ? root->connectivity() : nullptr;
    };
  }
  if (!env_.esManager) env_.esManager = [] { return orivane::ESManager::sharedInstance(); };
  if (!env_.enableConnectivity) {
    env_.enableConnectivity = [](bool on) {
      if (const auto host = sharedHost()) host->enableConnectivityWithEnabled(on);
    };
  }
  if (!env_.resetNetworkSecret) {
    env_.resetNetworkSecret = [] {
      if (const auto host = sharedHost()) host->resetNetworkSecret();
    };
  }
  if (!env_.toggleServerConnectivity) {
    env_.toggleServerConnectivity = [] {
      if (const auto host = sharedHost()) host->toggleServerConnectivity();
    };
  }
  // Asks the platform which keys are down now. The usual keyboardModifiers() reflects the last
  // event received, which may be out of date while the window is still being built.
  if (!env_.modifiers) env_.modifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
  if (!env_.vexaDisplay) env_.vexaDisplay = [] { return framework::foundation::VexaDisplay(); };

  window_ = std::make_unique<QWidget>();
  ui_ = std::make_unique<Ui::QXPreferencesWindowController>();
  ui_->setupUi(window_.get());
  libs::l10n::QXL10nLocalizeTree(window_.get());
  settings_ = std::make_unique<QXPreferencesSettings>();
  // Takes the settings by reference, so settings_ has to exist first. The same shared pointer is
  // passed again when the bindings are removed.
  observable_ = std::make_shared<QXQtPropertyObservable>(*settings_, "QXPreferencesWindowController");

  // The cast gives null when there is no application object or it has no GUI; the window then
  // keeps the level set in windowDidLoad.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    appConnections_.push_back(QObject::connect(application, &QGuiApplication::applicationStateChanged, window_.get(),
                                               [this](Qt::ApplicationState state) {
                                                 // Every state other than active, such as inactive,
                                                 // hidden or suspended, lowers the window.
                                                 if (state == Qt::ApplicationActive) {
                                                   applicationDidBecomeActive();
                                                 } else {
                                                   applicationDidResignActive();
                                                 }
                                               }));
  }
  windowDidLoad();
}

// The flag goes down first, so a delayed checkbox restore that runs later finds it and returns.
// The application connections capture this and are cut next. Last, the state nodes drop the
// observable while it and the settings still exist.
QXPreferencesWindowController::~QXPreferencesWindowController() {
  *alive_ = false;
  for (const auto& connection : appConnections_) QObject::disconnect(connection);
  // Uses the same observable and key as bindKeypath did. The list holds only bindings that were
  // really made, so no node here is null.
  for (const auto& binding : bindings_) binding.node->unbindObject(observable_, binding.controllerKey);
  bindings_.clear();
}

void QXPreferencesWindowController::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

void QXPreferencesWindowController::applicationDidBecomeActive() { setWindowLevel(kActiveWindowLevel); }
void QXPreferencesWindowController::applicationDidResignActive() { setWindowLevel(0); }

// Keeps the number, but the window itself knows only two states: any level above 0 means stay on
// top, and 0 means a normal window.
void QXPreferencesWindowController::setWindowLevel(int level) {
  windowLevel_ = level;
  const bool onTop = level > 0;
  // Leaving early when the flag already fits avoids hiding and showing the window at each
  // activation.
  if (window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
  // Changing a flag hides a shown window; it comes back where it was.
  const bool shown = window_->isVisible();
  window_->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  if (shown) window_->show();
}

std::shared_ptr<orivane::GlobalState::Connectivity> QXPreferencesWindowController::bridge() const {
  return env_.bridgeConnectivity();
}

// The order matters. Controls are wired first, so that changes made by bindSettings reach them;
// pop-ups get their tags before one is selected; developer mode is known before the height is
// fixed; and the show steps run after the binding.
void QXPreferencesWindowController::windowDidLoad() {
  bindControls();
  // Taken before the flag and size changes and restored after them, so the window ends up where it
  // began.
  const QPoint origin = window_->pos();
  setWindowLevel(kActiveWindowLevel);

  const Qt::KeyboardModifiers modifiers = env_.modifiers();
  // Both keys must be down while the controller is being constructed; Alt or Control alone is not
  // enough, and further keys do not matter.
  developerMode_ = modifiers.testFlag(Qt::AltModifier) && modifiers.testFlag(Qt::ControlModifier);

  setTags(ui_->maxResolutionButton, {0, 1, 2});
  setTags(ui_->maxRefreshButton, {0, 1, 2, 3});
  const CGSize resolution = maxDisplayResolution(*env_.defaults);
  // Only an exact match with a preset selects its item. A stored 1920 x 1080 shows as tag 0, yet
  // stays in the defaults until the user picks an item.
  selectTag(ui_->maxResolutionButton, resolution == max4KResolution() ? 1 : resolution == max5KResolution() ? 2 : 0);
  const float refresh = maxDisplayRefresh(*env_.defaults);
  // 30, 45 and 60 are exact in both float and double, so comparing with == holds after the trip
  // through the defaults. Another rate, such as 50, shows as tag 0.
  selectTag(ui_->maxRefreshButton, refresh == 30.0f ? 1 : refresh == 45.0f ? 2 : refresh == 60.0f ? 3 : 0);

  if (env_.vexaDisplay()) {
    window_->setWindowTitle(QString::fromStdString(QXLocalizedString("preferences/windowTitle.vexa", "")));
  } else {
    // Each index is looked up just before its removal, because taking out one tab shifts those
    // behind it. removeTab does not delete the page, so the accessors for the two pages still
    // work.
    ui_->tabView->removeTab(ui_->tabView->indexOf(ui_->mac2iPadTabViewItem));
    ui_->tabView->removeTab(ui_->tabView->indexOf(ui_->mac2MacTabViewItem));
  }

  // The peer-to-peer layer runs on every supported desktop: the checkbox is always offered.
  ui_->p2pConnectivityEnabledCheckbox->setVisible(true);
  int height = kHeight;
  ui_->tabView->setCurrentWidget(ui_->connectivityTabViewItem);

  for (QWidget* control : std::initializer_list<QWidget*>{ui_->toggleConnectivityButton, ui_->tileOverlayTitle,
                                                          ui_->tileOverlaySegment, ui_->tileOverlayFrameIdWarningTitle,
                                                          ui_->restartEncoderButton, ui_->debugConnectivityTitle,
                                                          ui_->debugPerformanceTitle}) {
    control->setVisible(developerMode_);
  }
  // Developer mode shows more controls, so the window grows and opens on the performance tab
  // instead of the connectivity tab.
  if (developerMode_) {
    showOnRedLayer(ui_->debugConnectivityTitle);
    showOnRedLayer(ui_->debugPerformanceTitle);
    height += kDeveloperExtraHeight;
    ui_->tabView->setCurrentWidget(ui_->performanceTabViewItem);
  }
  window_->setFixedSize(kWidth, height);
  window_->move(origin);

  // Needed before the binding: if the bound values equal the starting ones, no signal comes, and
  // the slider's visibility and the label would stay as the form made them.
  updateManualRateControlUI();
  bindSettings();
  // A value the binding copied that equals the settings' initial one told no control.
  for (const auto& show : showSettings_) show();

  setTags(ui_->mac2macConnectionPopUp, {1, 2, 3});
  // No connectivity node, or a value of 0, ends as no selection. A value of 2 selects the second
  // item, and one beyond 3 finds no item and also selects nothing.
  const auto allowed = env_.connectivity ? static_cast<long long>(env_.connectivity->allowedDataLinkType()) : 0;
  selectTag(ui_->mac2macConnectionPopUp, allowed <= 0 ? -1 : allowed);

  updateP2PConnectivityEnabledUI();
}

// Wires two kinds of controls. Those backed by a setting write to it, follow its change signal and
// add a show step to showSettings_; the others only call a handler and are filled by windowDidLoad
// or an update method. Nothing here reads the state tree.
void QXPreferencesWindowController::bindControls() {
  auto* s = settings_.get();
  using S = QXPreferencesSettings;
  showSettings_.push_back(bindCheckbox(ui_->wifiCheckbox, s, &S::serverConnectivityNetEnabled,
                                       &S::setServerConnectivityNetEnabled, &S::serverConnectivityNetEnabledChanged));
  showSettings_.push_back(bindCheckbox(ui_->usbCheckbox, s, &S::serverConnectivityWireEnabled,
                                       &S::setServerConnectivityWireEnabled, &S::serverConnectivityWireEnabledChanged));
  showSettings_.push_back(bindCheckbox(ui_->showManualWiFiCheckbox, s, &S::showManualWiFi, &S::setShowManualWiFi,
                                       &S::showManualWiFiChanged));
  showSettings_.push_back(bindCheckbox(ui_->connectionModePublicButton, s, &S::serverConnectivityOfficeMode,
                                       &S::setServerConnectivityOfficeMode, &S::serverConnectivityOfficeModeChanged));
  // The home button shows the inverse of office mode, so it cannot use bindCheckbox, which copies
  // the value unchanged.
  auto showHome = [this, s] {
    const QSignalBlocker quiet(ui_->connectionModeHomeButton);
    ui_->connectionModeHomeButton->setChecked(!s->serverConnectivityOfficeMode());
  };
  QObject::connect(s, &S::serverConnectivityOfficeModeChanged, ui_->connectionModeHomeButton, showHome);
  showSettings_.push_back(showHome);
  QObject::connect(ui_->connectionModeHomeButton, &QRadioButton::toggled, s, [s](bool home) {
    // Only switching on writes here. Switching off is left to the public button, whose own binding
    // writes true when it is chosen.
    if (home) s->setServerConnectivityOfficeMode(false);
  });
  showSettings_.push_back(bindCheckbox(ui_->telepromptCheckbox, s, &S::telepromptMode, &S::setTelepromptMode,
                                       &S::telepromptModeChanged));

  // The values skip 2: the third item means mode 3, so an item's position must not be taken for
  // the mode.
  setTags(ui_->rateControlModePopUp, {0, 1, 3});
  showSettings_.push_back(bindPopUp(ui_->rateControlModePopUp, s, &S::rateControlMode, &S::setRateControlMode,
                                    &S::rateControlModeChanged));
  setTags(ui_->preferredCodecModePopUp, {0, 1, 2});
  showSettings_.push_back(bindPopUp(ui_->preferredCodecModePopUp, s, &S::preferredCodecMode,
                                    &S::setPreferredCodecMode, &S::preferredCodecModeChanged));

  QSlider* slider = ui_->manualRateControlSlider;
  // One step is 1000 bytes, so the top end is 125,000,000 bytes, or 1,000,000,000 bits.
  slider->setRange(0, 125000);
  QObject::connect(slider, &QSlider::valueChanged, s,
                   [s](int value) { s->setManualRateControlMeteredThroughput(static_cast<uint>(value)); });
  auto showThroughput = [slider, s] {
    const QSignalBlocker quiet(slider);
    // Clamped before the cast, so a huge uint cannot turn negative. With the signal blocked the
    // clamped number is not written back: a setting of 200000 puts the slider at 125000, while the
    // setting and the label keep 200000.
    slider->setValue(static_cast<int>(std::min<uint>(s->manualRateControlMeteredThroughput(), 125000)));
  };
  QObject::connect(s, &S::manualRateControlMeteredThroughputChanged, slider, showThroughput);
  showSettings_.push_back(showThroughput);
  // Set directly once, because the signal below reports only later changes.
  slider->setEnabled(s->manualRateControlSliderEnabled());
  QObject::connect(s, &S::manualRateControlSliderEnabledChanged, slider,
                   [slider, s] { slider->setEnabled(s->manualRateControlSliderEnabled()); });

  QObject::connect(s, &S::rateControlModeChanged, window_.get(), [this] { updateManualRateControlUI(); });
  QObject::connect(s, &S::manualRateControlMeteredThroughputChanged, window_.get(), [this] { updateManualRateControlLabel(); });
  QObject::connect(s, &S::debugOverlayFlagsChanged, window_.get(), [this] { updateDebugOverlayUI(); });

  QObject::connect(ui_->maxResolutionButton, &QComboBox::activated, window_.get(), [this] { maxResolutionAction(); });
  QObject::connect(ui_->maxRefreshButton, &QComboBox::activated, window_.get(), [this] { maxRefreshAction(); });
  QObject::connect(ui_->mac2macConnectionPopUp, &QComboBox::activated, window_.get(), [this] { mac2macConnectionPopUpAction(); });
  // clicked is not raised by setChecked, so updateP2PConnectivityEnabledUI can fill the box
  // without running this handler.
  QObject::connect(ui_->p2pConnectivityEnabledCheckbox, &QAbstractButton::clicked, window_.get(),
                   [this] { p2pConnectivityEnabledCheckboxHandler(); });
  QObject::connect(ui_->toggleConnectivityButton, &QAbstractButton::clicked, window_.get(), [this] { toggleConnectivity(); });
  QObject::connect(ui_->resetTrustedDevicesButton, &QAbstractButton::clicked, window_.get(),
                   [this] { resetTrustedDevicesAction(); });
  QObject::connect(ui_->restartEncoderButton, &QAbstractButton::clicked, window_.get(), [this] { restartEncoderHandler(); });
  // The segments share one handler, which reads all the buttons again and so need not know which
  // one was clicked.
  for (int i = 0; i < tileOverlaySegmentCount(); ++i) {
    QObject::connect(tileOverlaySegmentButton(i), &QAbstractButton::clicked, window_.get(),
                     [this] { debugOverlaySegmentHandler(); });
  }
}

// Each row joins a key of a state node to a settings property. The two names often differ, as with
// wifiEnabled and serverConnectivityNetEnabled; the right-hand ones match the Q_PROPERTY names.
void QXPreferencesWindowController::bindSettings() {
  const std::shared_ptr<runtime_system::QXCoreStateSystem> connectivity = env_.connectivity;
  const std::shared_ptr<runtime_system::QXCoreStateSystem> video = env_.video;
  const std::shared_ptr<runtime_system::QXCoreStateSystem> vexa = env_.vexa;
  const Binding table[] = {
      {connectivity, "wifiEnabled", "serverConnectivityNetEnabled"},
      {connectivity, "usbEnabled", "serverConnectivityWireEnabled"},
      {connectivity, "showManualWifiButton", "showManualWiFi"},
      {connectivity, "officeMode", "serverConnectivityOfficeMode"},
      {video, "rateControlMode", "rateControlMode"},
      {video, "manualRateControlMeteredThroughput", "manualRateControlMeteredThroughput"},
      {video, "debugOverlayFlags", "debugOverlayFlags"},
      {video, "preferredCodecMode", "preferredCodecMode"},
      {vexa, "telepromptMode", "telepromptMode"},
  };
  for (const auto& binding : table) {
    // Without its node a row is skipped: those settings keep their starting values, while the
    // other rows are still bound.
    if (!binding.node) continue;
    binding.node->bindKeypath(binding.nodeKey, observable_, binding.controllerKey);
    bindings_.push_back(binding);
  }
}

// The item with tag 0 and an empty selection both store a zero size, which windowDidLoad shows as
// tag 0 again.
void QXPreferencesWindowController::maxResolutionAction() {
  const int tag = selectedTag(ui_->maxResolutionButton);
  const CGSize size = tag == 2 ? max5KResolution() : tag == 1 ? max4KResolution() : CGSize{};
  __QXComponentLog("PREFS", __func__, "Setting max resolution to: %f x %f", size.width, size.height);
  setMaxDisplayResolution(*env_.defaults, size);
}

void QXPreferencesWindowController::maxRefreshAction() {
  const int tag = selectedTag(ui_->maxRefreshButton);
  // The inverse of the choice in windowDidLoad, so the two must change together: tag 2 stores 45,
  // and a stored 45 selects tag 2 next time.
  const float refresh = tag == 1 ? 30.0f : tag == 2 ? 45.0f : tag == 3 ? 60.0f : 0.0f;
  __QXComponentLog("PREFS", __func__, "Setting refresh to %f", static_cast<double>(refresh));
  setMaxDisplayRefresh(*env_.defaults, refresh);
}

void QXPreferencesWindowController::mac2macConnectionPopUpAction() {
  const long tag = selectedTag(ui_->mac2macConnectionPopUp);
  __QXComponentLog("PREFS", __func__, "selectedTag: %ld", tag);
  // Set before the Wi-Fi setting is switched below, so the new link type is in place when it comes
  // back on. Tag 0 or no selection stores 0.
  if (env_.connectivity) env_.connectivity->setAllowedDataLinkType(tag <= 0 ? 0 : static_cast<std::uint64_t>(tag));
  // Off and on again, so the bound Wi-Fi setting is written twice and the link is chosen anew.
  settings_->setServerConnectivityNetEnabled(false);
  settings_->setServerConnectivityNetEnabled(true);
}

// Applies the user's click to the bridge object and the ES manager, then shows a passing state in
// the title until a timer restores it. The restore changes only the text and the enabled state,
// not the check mark.
void QXPreferencesWindowController::p2pConnectivityEnabledCheckboxHandler() {
  QCheckBox* box = ui_->p2pConnectivityEnabledCheckbox;
  const auto connectivity = bridge();
  const bool enabled = box->isChecked();
  // A click that matches the present state ends here, so the box is not disabled and no timer is
  // started.
  if (!connectivity || enabled == connectivity->p2pConnectivityEnabled()) return;
  __QXComponentLog("PREFS", __func__, "P2P connectivity manually toggled to: %@", enabled ? "1" : "0");
  connectivity->setP2pConnectivityEnabled(enabled);
  connectivity->setDirectLinkWifiPriorityEnabled(enabled);
  env_.esManager()->p2pConnectivityEnabledDidChangeWithEnabled(enabled);
  box->setText(QString::fromStdString(p2pConnectivityDefaultTitle() + " (" + (enabled ? "Starting…" : "Stopping…") + ")"));
  // A disabled box cannot be clicked, so no second restore is queued before the first has run.
  box->setEnabled(false);
  // The task may outlive the controller, so it holds the flag weakly. If the lock fails or the
  // flag is false, it returns before touching this.
  env_.mainQueue->postAfter(std::chrono::milliseconds(kP2PRestoreMilliseconds), [this, alive = std::weak_ptr<bool>(alive_)] {
    const auto living = alive.lock();
    if (!living || !*living) return;
    ui_->p2pConnectivityEnabledCheckbox->setText(QString::fromStdString(p2pConnectivityDefaultTitle()));
    ui_->p2pConnectivityEnabledCheckbox->setEnabled(true);
  });
}

void QXPreferencesWindowController::toggleConnectivity() {
  // clicked arrives after the button has changed, so this is the new state. Switching off calls
  // setManuallyDisabled(true) first and enableConnectivity(false) second.
  const bool on = ui_->toggleConnectivityButton->isChecked();
  env_.esManager()->setManuallyDisabled(!on);
  env_.enableConnectivity(on);
}

void QXPreferencesWindowController::resetTrustedDevicesAction() {
  // The secret is reset before connectivity is toggled, so the toggle already happens with the
  // reset done.
  env_.resetNetworkSecret();
  env_.toggleServerConnectivity();
}

// Builds the whole mask again from the buttons: segments 0 and 3 give 1 + 8 = 9. Four segments
// reach 15 at most, so the cast to uchar loses nothing.
void QXPreferencesWindowController::debugOverlaySegmentHandler() {
  unsigned flags = 0;
  for (int i = 0; i < tileOverlaySegmentCount(); ++i) {
    if (tileOverlaySegmentButton(i)->isChecked()) flags |= 1u << i;
  }
  settings_->setDebugOverlayFlags(static_cast<uchar>(flags));
  __QXComponentLog("PREFS", __func__, "codec debug overlay flags: %@", std::to_string(flags).c_str());
}

void QXPreferencesWindowController::restartEncoderHandler() {
  if (env_.restartEncoder) env_.restartEncoder();
}

void QXPreferencesWindowController::updateManualRateControlUI() {
  // Mode 3 is the one mode that shows the slider. In the others the throughput setting keeps its
  // value, ready for a return to mode 3.
  ui_->manualRateControlSliderView->setVisible(settings_->rateControlMode() == 3);
  updateManualRateControlLabel();
}

void QXPreferencesWindowController::updateManualRateControlLabel() {
  // Widened to 64 bits before the multiplication. The setting is not clamped, and 5,000,000 * 1000
  // would no longer fit in 32 bits.
  const auto kilobytes = static_cast<std::int64_t>(settings_->manualRateControlMeteredThroughput());
  ui_->manualRateControlLabel->setText(QString::fromStdString(orivane::bandwidthStringForBytecount(kilobytes * 1000)));
}

void QXPreferencesWindowController::updateP2PConnectivityEnabledUI() {
  const auto connectivity = bridge();
  // Without a bridge the box shows as unchecked.
  ui_->p2pConnectivityEnabledCheckbox->setChecked(connectivity && connectivity->p2pConnectivityEnabled());
  ui_->p2pConnectivityEnabledCheckbox->setText(QString::fromStdString(p2pConnectivityDefaultTitle()));
}

void QXPreferencesWindowController::updateDebugOverlayUI() {
  const unsigned flags = settings_->debugOverlayFlags();
  for (int i = 0; i < tileOverlaySegmentCount(); ++i) {
    if ((flags & (1u << i)) != 0) tileOverlaySegmentButton(i)->setChecked(true);
  }
}

// Looked up at each call, so the passing title can be built on it and the restore needs no saved
// copy.
std::string QXPreferencesWindowController::p2pConnectivityDefaultTitle() {
  return QXLocalizedString("preferences/advanced/p2pConnectivityCheckbox", "");
}

// The widgets handed out here and below belong to the form, so callers must not delete them or
// keep them beyond this controller's life.
QTabWidget* QXPreferencesWindowController::tabView() const { return ui_->tabView; }
QWidget* QXPreferencesWindowController::connectivityTabViewItem() const { return ui_->connectivityTabViewItem; }
QWidget* QXPreferencesWindowController::vexaTabViewItem() const { return ui_->vexaTabViewItem; }
QWidget* QXPreferencesWindowController::performanceTabViewItem() const { return ui_->performanceTabViewItem; }
// Still answers the page after windowDidLoad has removed its tab; indexOf on the tab view then
// gives -1.
QWidget* QXPreferencesWindowController::mac2iPadTabViewItem() const { return ui_->mac2iPadTabViewItem; }
QWidget* QXPreferencesWindowController::mac2MacTabViewItem() const { return ui_->mac2MacTabViewItem; }
QCheckBox* QXPreferencesWindowController::wifiCheckbox() const { return ui_->wifiCheckbox; }
QCheckBox* QXPreferencesWindowController::p2pConnectivityEnabledCheckbox() const {
  return ui_->p2pConnectivityEnabledCheckbox;
}
QWidget* QXPreferencesWindowController::connectionModeMatrix() const { return ui_->connectionModeMatrix; }
QLabel* QXPreferencesWindowController::debugConnectivityTitle() const { return ui_->debugConnectivityTitle; }
QPushButton* QXPreferencesWindowController::toggleConnectivityButton() const { return ui_->toggleConnectivityButton; }
QComboBox* QXPreferencesWindowController::maxResolutionButton() const { return ui_->maxResolutionButton; }
QComboBox* QXPreferencesWindowController::maxRefreshButton() const { return ui_->maxRefreshButton; }
QComboBox* QXPreferencesWindowController::rateControlModePopUp() const { return ui_->rateControlModePopUp; }
QLabel* QXPreferencesWindowController::manualRateControlLabel() const { return ui_->manualRateControlLabel; }
QWidget* QXPreferencesWindowController::manualRateControlSliderView() const { return ui_->manualRateControlSliderView; }
QLabel* QXPreferencesWindowController::debugPerformanceTitle() const { return ui_->debugPerformanceTitle; }
QLabel* QXPreferencesWindowController::tileOverlayTitle() const { return ui_->tileOverlayTitle; }
QLabel* QXPreferencesWindowController::tileOverlayFrameIdWarningTitle() const {
  return ui_->tileOverlayFrameIdWarningTitle;
}
QWidget* QXPreferencesWindowController::tileOverlaySegment() const { return ui_->tileOverlaySegment; }
// Finds the button by object name, tileOverlaySegment0 to tileOverlaySegment3, so the form must
// name one for each index below tileOverlaySegmentCount().
QAbstractButton* QXPreferencesWindowController::tileOverlaySegmentButton(int segment) const {
  return ui_->tileOverlaySegment->findChild<QAbstractButton*>(QStringLiteral("tileOverlaySegment%1").arg(segment));
}
// Sets the loops' range and the width of the flag mask. A larger count needs more named buttons in
// the form, and the uchar setting has room for eight.
int QXPreferencesWindowController::tileOverlaySegmentCount() const { return 4; }
QPushButton* QXPreferencesWindowController::restartEncoderButton() const { return ui_->restartEncoderButton; }
QComboBox* QXPreferencesWindowController::mac2macConnectionPopUp() const { return ui_->mac2macConnectionPopUp; }

}  // namespace app::server_preferences_ui
