/*
 * Runs the settings pane of the second display: where it sits, whether it mirrors or extends, and
 * its battery level. init registers the pane with the runtime systems, setupUI finds the outlets
 * and binds the buttons, and later changes arrive through systemDidChangeKeypath, which calls the
 * update methods. The display mode lives in the user defaults rather than in the pane, so the
 * buttons are set from there after a switch. A switch saves the mode first and then asks the
 * display switch to act; a failed enable goes back to mirror after a delay.
 */
#include "app/libs/ServerBoardingUI_v2/VexaPanes/Settings/vx_settings_view_controller.h"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "app/libs/InterfaceHelpers/qx_views.h"
#include "app/libs/L10n/Foundation/qx_localized_format.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_app_info_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_battery_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_screen_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_workspace_system.h"
#include "app/libs/ServerBoardingUI_v2/VexaPanes/Settings/vx_settings_arrangement.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/Vexa/VirtualDisplay/vx_user_defaults.h"
#include "app/libs/Vexa/qx_vexa_session.h"
#include "app/libs/Vexa/qx_vexa_session_manager.h"
#include "ui_VXSettingsViewController.h"

namespace app::server_boarding::vexa_panes {

using framework::foundation::QXLogLevel;
using tessaron_panes::animateAlpha;
using tessaron_panes::outlet;
using tessaron_panes::setAlpha;

namespace {
// The wait between a failed enable and the return to mirror mode, which leaves time for the error
// to be seen.
constexpr auto kFallbackDelay = std::chrono::seconds(3);
constexpr const char* kVisibleKey = "visible";
constexpr std::int64_t kExtend = static_cast<std::int64_t>(app::vexa::VXDisplayMode::Extend);
constexpr std::int64_t kMirror = static_cast<std::int64_t>(app::vexa::VXDisplayMode::Mirror);

const char* yesNo(bool value) { return value ? "YES" : "NO"; }
}  // namespace

VXSettingsEnvironment VXSettingsEnvironment::resolved() const {
  VXSettingsEnvironment out = *this;
  // Resolved first, since the log writer below is made from the resolved log sink.
  out.panes = panes.resolved();
  if (!out.root) {
    // The global system is not owned here, so the pointer gets a deleter that does nothing; the
    // default one would delete an object that lives on without the pane.
    out.root = std::shared_ptr<runtime_system::TRGlobal>(&runtime_system::TRGlobal::globalSystem(),
                                                         [](runtime_system::TRGlobal*) {});
  }
  if (!out.defaults) out.defaults = platform::foundation::standardUserDefaults();
  const framework::foundation::QXLogWriter log(out.panes.boarding.logSink);
  if (!out.moveVexaScreen) out.moveVexaScreen = sharedArrangementMove(log);
  if (!out.openDisplaySettings) out.openDisplaySettings = sharedArrangementDisplaySettings(log);
  return out;
}

VXSettingsViewController::VXSettingsViewController(VXSettingsEnvironment environment)
    : QXBoardingViewController(
          "VXSettingsViewController",
          [](QWidget* view) {
            Ui::VXSettingsViewController form;
            form.setupUi(view);
          },
          environment.panes.boarding),
      settings_(environment.resolved()) {}

VXSettingsViewController::~VXSettingsViewController() = default;

// shared_from_this throws std::bad_weak_ptr when no shared_ptr owns the pane, so init, setupUI and
// shutdown, which call this, must not run from the constructor or destructor.
std::shared_ptr<VXSettingsViewController> VXSettingsViewController::self() {
  return std::static_pointer_cast<VXSettingsViewController>(shared_from_this());
}

void VXSettingsViewController::init() {
  // A second call does nothing, so no observer is added twice. The flag is not cleared by
  // shutdown, so init registers once in the pane's life.
  if (observing_) return;
  observing_ = true;
  observingVisible_ = true;
  const auto& root = *settings_.root;
  root.workspace()->addObserver(self(), kVisibleKey);
  root.screen()->addObserver(self(), "allScreens");
  root.battery()->addObserver(self());
  root.appInfo()->addObserver(self(), "clientIdentity");
  root.vexa()->addObserver(self());
}

void VXSettingsViewController::setVexaSessionManager(std::shared_ptr<app::vexa::QXVexaSessionManager> manager) {
  vexaSessionManager_ = std::move(manager);
  // The switch holds the manager weakly, so a copy of it kept by a pending callback does not
  // prolong the manager's life; the pane's own member is the strong reference.
  std::weak_ptr<app::vexa::QXVexaSessionManager> weak = vexaSessionManager_;
  // The session is read at each switch: the manager makes a new one per tablet.
  const auto through = [weak](bool enable) {
    return [weak, enable](VXDisplaySwitch::Completion completion) {
      const auto owner = weak.lock();
      const auto session = owner ? owner->session() : nullptr;
      // No manager and no session are both reported as a failure, so the caller's completion still
      // runs and enableExtend can start its fallback.
      if (!session) {
        if (completion) completion(false);
        return;
      }
      if (enable)
        session->enableDisplay(std::move(completion));
      else
        session->disableDisplay(std::move(completion));
    };
  };
  // Replaces whatever setDisplaySwitch stored before, and the other way round: the later of the
  // two calls counts.
  switch_ = {through(true), through(false)};
}

void VXSettingsViewController::setDisplaySwitch(VXDisplaySwitch displaySwitch) { switch_ = std::move(displaySwitch); }

void VXSettingsViewController::setupUI() {
  // The base goes first because the code below uses its outlets, such as the title and the support
  // button.
  QXBoardingViewController::setupUI();
  QWidget* root = view();
  arrangementTitleLabel_ = outlet<QLabel>(root, "arrangementTitleLabel");
  leftArrangementButton_ = outlet<VXSettingsButton>(root, "leftArrangementButton");
  rightArrangementButton_ = outlet<VXSettingsButton>(root, "rightArrangementButton");
  customArrangementButton_ = outlet<VXSettingsButton>(root, "customArrangementButton");
  modeTitleLabel_ = outlet<QLabel>(root, "modeTitleLabel");
  mirrorButton_ = outlet<VXSettingsButton>(root, "mirrorButton");
  extendButton_ = outlet<VXSettingsButton>(root, "extendButton");
  batteryLabel_ = outlet<QLabel>(root, "batteryLabel");
  retinaNotSupportedLabel_ = outlet<QLabel>(root, "retinaNotSupportedLabel");
  retinaNotSupportedIcon_ = outlet<QLabel>(root, "retinaNotSupportedIcon");

  // The pane owns the view and so its buttons; a strong reference in their actions would form a
  // cycle and keep the pane alive.
  const std::weak_ptr<VXSettingsViewController> weak = self();
  const auto bind = [&weak](VXSettingsButton* button, void (VXSettingsViewController::*action)()) {
    if (button) {
      button->setAction([weak, action] {
        if (auto pane = weak.lock()) ((*pane).*action)();
      });
    }
  };
  bind(leftArrangementButton_, &VXSettingsViewController::arrangeVexaDisplayLeft);
  bind(rightArrangementButton_, &VXSettingsViewController::arrangeVexaDisplayRight);
  bind(customArrangementButton_, &VXSettingsViewController::openCustomArrangement);
  bind(mirrorButton_, &VXSettingsViewController::enableMirror);
  bind(extendButton_, &VXSettingsViewController::enableExtend);

  applySupportButtonStyle(supportButton());

  auto* title = titleTextField();
  // Read before the drawing editions turn the title white, so the Retina label keeps the title's
  // colour from the file there, while the other two labels become white with the title.
  const QColor titleColor = title ? title->textColor() : QColor(Qt::white);
  for (QLabel* label : {arrangementTitleLabel_.data(), modeTitleLabel_.data(), retinaNotSupportedLabel_.data()}) {
    if (auto* field = dynamic_cast<interface_helpers::QXLineHeightTextField*>(label)) field->setTextColor(titleColor);
  }
  if (inDrawingEditions()) {
    if (title) {
      title->setTextColor(Qt::white);
      setAlpha(title, 1);
    }
    for (QLabel* label : {arrangementTitleLabel_.data(), modeTitleLabel_.data()}) {
      if (auto* field = dynamic_cast<interface_helpers::QXLineHeightTextField*>(label)) field->setTextColor(Qt::white);
    }
  }

  // Everything starts at alpha 0 so that the build-in can fade it in; this has to come before
  // buildInAnimationIfNeeded below.
  for (QWidget* hidden : std::initializer_list<QWidget*>{
           closeButton(), title, arrangementTitleLabel_, leftArrangementButton_, rightArrangementButton_,
           customArrangementButton_, modeTitleLabel_, mirrorButton_, extendButton_, retinaNotSupportedLabel_,
           retinaNotSupportedIcon_})
    setAlpha(hidden, 0);
  if (retinaNotSupportedLabel_) retinaNotSupportedLabel_->setHidden(true);
  if (retinaNotSupportedIcon_) {
    retinaNotSupportedIcon_->setHidden(true);
    // The icon takes the title's colour as it is now, after the change for the drawing editions,
    // and an icon without a picture is left alone.
    if (!retinaNotSupportedIcon_->pixmap().isNull()) {
      retinaNotSupportedIcon_->setPixmap(QPixmap::fromImage(interface_helpers::imageTintedWithColor(
          retinaNotSupportedIcon_->pixmap().toImage(), title ? title->textColor() : titleColor)));
    }
  }

  // The build-in starts at once only if the workspace is already visible; otherwise the observer
  // of that key starts it. The updates after it read the current state, which covers changes
  // ignored before the view was loaded.
  buildInAnimationIfNeeded();
  updateActiveArrangementButton();
  updateMirrorExtendButtons();
  updateBattery();
}

void VXSettingsViewController::shutdown() {
  QXBoardingViewController::shutdown();
  // The flag guards the removal, so shutdown may come before init or be repeated without removing
  // an observer that is not registered.
  if (observingVisible_) settings_.root->workspace()->removeObserver(self(), kVisibleKey);
  observingVisible_ = false;
}

void VXSettingsViewController::buildInAnimationIfNeeded() {
  if (!settings_.root->workspace()->visible()) return;
  // Only the title's final alpha depends on the edition: 0.6 with vexa set, otherwise 1.
  const bool vexa = QXBoardingEdition::current().vexa;
  const std::weak_ptr<VXSettingsViewController> weak = self();
  settings_.panes.animateViews(
      1, 0,
      [weak, vexa] {
        if (auto pane = weak.lock()) animateAlpha(pane->titleTextField(), vexa ? 0.6 : 1);
      },
      nullptr);
  // Buttons end at 1 and secondary texts at 0.6. The pane is looked up when the block runs, so an
  // animation that starts late does nothing once the pane is gone.
  settings_.panes.animateViews(
      1, 0.5,
      [weak] {
        auto pane = weak.lock();
        if (!pane) return;
        animateAlpha(pane->closeButton(), 1);
        animateAlpha(pane->arrangementTitleLabel_, 0.6);
        animateAlpha(pane->leftArrangementButton_, 1);
        animateAlpha(pane->rightArrangementButton_, 1);
        animateAlpha(pane->customArrangementButton_, 1);
        animateAlpha(pane->modeTitleLabel_, 0.6);
        animateAlpha(pane->mirrorButton_, 1);
        animateAlpha(pane->extendButton_, 1);
        animateAlpha(pane->retinaNotSupportedIcon_, 0.6);
        animateAlpha(pane->retinaNotSupportedLabel_, 0.6);
      },
      nullptr);
}

void VXSettingsViewController::systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system,
                                                      const std::string& keypath) {
  // The outlets are found only with the view, and reading view() here would load it as a side
  // effect of a notification.
  if (!isViewLoaded()) return;
  const auto& root = *settings_.root;
  // Systems are told apart by address. The workspace and screen also need the right key, while the
  // battery, vexa and app info systems react to whatever key they report.
  if (&system == root.workspace().get() && keypath == kVisibleKey) {
    buildInAnimationIfNeeded();
  } else if (&system == root.screen().get() && keypath == "allScreens") {
    updateActiveArrangementButton();
  } else if (&system == root.battery().get()) {
    updateBattery();
  } else if (&system == root.vexa().get()) {
    // Changes reported before the service has started are passed over.
    if (root.vexa()->serviceDidInit()) updateMirrorExtendButtons();
  } else if (&system == root.appInfo().get()) {
    updateMirrorExtendButtons();
  }
}

void VXSettingsViewController::updateActiveArrangementButton() {
  const auto arrangement = settings_.root->screen()->vexaScreenArrangement();
  // With an arrangement that is neither left nor right, both buttons become inactive and so both
  // can be clicked. The custom button is not marked here, so it stays clickable.
  if (leftArrangementButton_) leftArrangementButton_->setActive(arrangement == runtime_system::TRVexaScreenArrangementLeft);
  if (rightArrangementButton_)
    rightArrangementButton_->setActive(arrangement == runtime_system::TRVexaScreenArrangementRight);
}

bool VXSettingsViewController::mirror() const {
  // Any mode other than Mirror counts as extend for the buttons and for both enable methods.
  return app::vexa::displayMode(*settings_.defaults, log()) == app::vexa::VXDisplayMode::Mirror;
}

// Only saves the mode. The caller must switch the display and refresh the buttons itself.
void VXSettingsViewController::setDisplayMode(std::int64_t mode) {
  app::vexa::setDisplayMode(*settings_.defaults, mode, log());
  settings_.defaults->synchronize();
}

void VXSettingsViewController::updateMirrorExtendButtons() {
  const bool mirrored = mirror();
  if (mirrorButton_) mirrorButton_->setActive(mirrored);
  if (extendButton_) extendButton_->setActive(!mirrored);
  for (QWidget* arrangement : std::initializer_list<QWidget*>{arrangementTitleLabel_, leftArrangementButton_,
                                                              rightArrangementButton_, customArrangementButton_}) {
    // While mirroring, the two screens show the same picture and have no position to choose, so
    // the whole arrangement group goes.
    if (arrangement) arrangement->setHidden(mirrored);
  }
}

void VXSettingsViewController::updateBattery() {
  const auto& battery = *settings_.root->battery();
  const std::string format = environment().localized("serverBoardingVexa/settings/2ndScreenBattery");
  const std::string symbol =
      battery.clientBatteryCharging() ? environment().localized("serverBoardingVexa/settings/batteryChargingSymbol") : "";
  // The kinds must match the arguments in number and order: first the level, then the charging
  // symbol.
  static constexpr std::array kinds{libs::l10n::FormatArgumentKind::Number, libs::l10n::FormatArgumentKind::Text};
  const std::array<libs::l10n::FormatArgument, 2> arguments{static_cast<std::int64_t>(battery.clientBatteryLevel()),
                                                             symbol};
  // A text that does not take the two arguments shows them plainly rather than a broken format.
  const auto text = libs::l10n::QXL10nApplyFormat(format, kinds, arguments);
  if (batteryLabel_) {
    // At level 80 without charging, the plain form gives "80% " with a trailing space, since the
    // symbol is empty.
    batteryLabel_->setText(
        QString::fromStdString(text ? *text : fmt::format("{}% {}", battery.clientBatteryLevel(), symbol)));
    batteryLabel_->setHidden(!battery.clientUsesBattery());
  }
}

// Left and right differ only in the direction, 0 or 1; both pass alignment 2. Neither marks its
// button: that waits for the screen system to report a change of allScreens, so the button shows
// the real arrangement.
void VXSettingsViewController::arrangeVexaDisplayLeft() { settings_.moveVexaScreen(0, 2); }
void VXSettingsViewController::arrangeVexaDisplayRight() { settings_.moveVexaScreen(1, 2); }
void VXSettingsViewController::openCustomArrangement() { settings_.openDisplaySettings(); }

// Takes the mode from Mirror to Extend and back again on failure. If enabling fails, Extend stays
// saved and shown for three seconds; then the fallback saves Mirror, disables the display and
// refreshes the buttons.
void VXSettingsViewController::enableExtend() {
  if (!mirror()) {
    log().write(QXLogLevel::Info, "Display mode already Extend, skipping");
  } else {
    log().write(QXLogLevel::Info, "Setting displayMode to Extend (0)");
    setDisplayMode(kExtend);
    const std::weak_ptr<VXSettingsViewController> weak = self();
    // The writer and the queue are captured by value because the completion may arrive after the
    // pane has gone.
    const auto logWriter = log();
    const auto queue = environment().mainQueue;
    auto fallback = [weak, logWriter, queue] {
      logWriter.write(QXLogLevel::Info, "Falling back to mirror mode after error display");
      // Once the pane is gone, the fallback ends after its log line.
      auto pane = weak.lock();
      if (!pane) return;
      // Saved before the disable call, so the refresh that follows shows Mirror whether or not
      // disabling succeeds.
      pane->setDisplayMode(kMirror);
      const auto disable = pane->switch_.disableDisplay;
      const auto done = [weak, logWriter, queue](bool success) {
        logWriter.write(QXLogLevel::Info, fmt::format("Fallback to mirror mode {}", success ? "succeeded" : "failed"));
        // The completion may come on another thread, and widgets may only be touched on the main
        // one, so the refresh is posted.
        queue->post([weak] {
          if (auto again = weak.lock()) again->updateMirrorExtendButtons();
        });
      };
      if (disable)
        disable(done);
      else
        done(false);
    };
    const auto completion = [logWriter, queue, fallback = std::move(fallback)](bool success) {
      logWriter.write(QXLogLevel::Info, fmt::format("Display enabled: {}", yesNo(success)));
      // On success nothing is left to do: the mode was saved before the call and the buttons are
      // refreshed at the end of the method.
      if (success) return;
      logWriter.write(QXLogLevel::Info, "Failed to enable extend mode, will fallback to mirror mode after showing error");
      queue->postAfter(kFallbackDelay, fallback);
    };
    // Without a session the enable cannot complete; it fails, so the fallback still runs.
    if (switch_.enableDisplay)
      switch_.enableDisplay(completion);
    else
      completion(false);
  }
  // Runs without waiting for the completion, so the buttons follow the saved mode at once. It also
  // runs when nothing was switched, which brings stale buttons back in line with the defaults.
  updateMirrorExtendButtons();
}

// The counterpart of enableExtend, but without a fallback: a failed disable is only logged and
// Mirror stays the saved mode.
void VXSettingsViewController::enableMirror() {
  if (mirror()) {
    log().write(QXLogLevel::Info, "Display mode already Mirror, skipping");
  } else {
    log().write(QXLogLevel::Info, "Setting displayMode to Mirror (1)");
    setDisplayMode(kMirror);
    const auto logWriter = log();
    // Captures no pane, so it can run at any time and touches no widget.
    const auto completion = [logWriter](bool success) {
      logWriter.write(QXLogLevel::Info, fmt::format("Display disabled: {}", yesNo(success)));
    };
    if (switch_.disableDisplay)
      switch_.disableDisplay(completion);
    else
      completion(false);
  }
  updateMirrorExtendButtons();
}

}  // namespace app::server_boarding::vexa_panes
