/*
 * Repeats two disturbances, each on its own main-queue timer, and shows in the window which is
 * running. A non-null timer is the running state: the shared start() and stop() create or reset it
 * and change the label and both buttons in the same call, so the window cannot disagree with it.
 * The public methods only choose which timer and widgets to pass. Each tick acts through the
 * environment hooks, which completed() fills before anything else is built.
 */
#include "app/libs/ServerInternalMenu/qx_stress_dog_window_controller.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <syslog.h>

#include <atomic>

#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "app/libs/L10n/Foundation/linux/l10n_linux.h"
#include "ui_QXStressDogWindowController.h"

namespace app::server_internal_menu {
namespace {

using framework::foundation::QXLogLevel;
using framework::foundation::QXLogWriter;
using interface_helpers::secondsToDuration;

// Shared by all instances, so closing, stopping or restarting the test continues the sequence
// instead of beginning again at 1200 × 900.
std::atomic<std::uint32_t> selectionCounter{0};

// Fills only the empty hooks, so a test can replace some and keep the others; log is passed on as
// given.
QXStressDogEnvironment completed(QXStressDogEnvironment environment) {
  if (!environment.mainQueue) environment.mainQueue = platform::dispatch::main_queue();
  if (!environment.setConnectivityEnabled) {
    environment.setConnectivityEnabled = [](bool enabled) {
      app::runtime_system::TRGlobal::globalSystem().connectivity()->setEnabled(enabled);
    };
  }
  if (!environment.selectClientSize) {
    environment.selectClientSize = [](CGSize size) {
      // If no default selection exists for the size, the current one stays in place.
      if (auto selection = app::screen_manager_ui::QXScreenSelection::defaultSelectionForClientSize(size)) {
        app::selection_manager::QXSelectionManager::shared().setScreenSelection(selection);
      }
    };
  }
  // The text goes through "%s" so that a percent sign in it is not taken as a format directive.
  if (!environment.systemLog) environment.systemLog = [](const char* text) { ::syslog(LOG_NOTICE, "%s", text); };
  return environment;
}

}  // namespace

// The first call builds the window, so the QApplication must already exist.
QXStressDogWindowController& QXStressDogWindowController::sharedDog() {
  // Kept for the application's life, never destroyed after the toolkit.
  static auto* dog = new QXStressDogWindowController();
  return *dog;
}

QXStressDogWindowController::QXStressDogWindowController(QXStressDogEnvironment environment)
    : environment_(completed(std::move(environment))),
      window_(std::make_unique<QWidget>()),
      ui_(std::make_unique<Ui::QXStressDogWindowController>()) {
  // Creates the widgets as children of the window; the localization, connections and palettes
  // below all need them.
  ui_->setupUi(window_.get());
  ::app::libs::l10n::QXL10nLocalizeTree(window_.get());
  // The lambdas capture this without a context object. The buttons belong to window_, which this
  // object owns, so they cannot outlive it.
  QObject::connect(ui_->networkStartButton, &QPushButton::clicked, [this] { networkTestStart(); });
  QObject::connect(ui_->networkStopButton, &QPushButton::clicked, [this] { networkTestStop(); });
  QObject::connect(ui_->orivaneStartButton, &QPushButton::clicked, [this] { orivaneTestStart(); });
  QObject::connect(ui_->orivaneStopButton, &QPushButton::clicked, [this] { orivaneTestStop(); });
  // The highlight is red from the start; starting a test only lets it be drawn.
  for (QLabel* label : {ui_->networkLabel, ui_->orivaneLabel}) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::red);
    label->setPalette(palette);
    label->setAutoFillBackground(false);
  }
}

// Defined here because destroying ui_ needs the complete Ui class, which the header only declares.
// The timers are declared last and therefore go first, while the widgets their steps belong to
// still exist.
QXStressDogWindowController::~QXStressDogWindowController() = default;

void QXStressDogWindowController::showWindow() {
  // show() does nothing for a window that is already visible; raise() then brings it to the front.
  window_->show();
  window_->raise();
}

QLabel* QXStressDogWindowController::networkLabel() const { return ui_->networkLabel; }
QPushButton* QXStressDogWindowController::networkStartButton() const { return ui_->networkStartButton; }
QPushButton* QXStressDogWindowController::networkStopButton() const { return ui_->networkStopButton; }
QLabel* QXStressDogWindowController::orivaneLabel() const { return ui_->orivaneLabel; }
QPushButton* QXStressDogWindowController::orivaneStartButton() const { return ui_->orivaneStartButton; }
QPushButton* QXStressDogWindowController::orivaneStopButton() const { return ui_->orivaneStopButton; }

std::uint32_t QXStressDogWindowController::selectionStepCounter() { return selectionCounter.load(); }

// Test is passed by value, but its timer member is a reference, so the assignment below reaches
// the controller's own field.
void QXStressDogWindowController::start(Test test, double interval, std::function<void()> step) {
  // A second start is ignored and leaves the running timer's rhythm untouched.
  if (test.timer) return;
  test.timer = std::make_unique<QXMainQueueRepeatingTimer>(environment_.mainQueue, secondsToDuration(interval),
                                                           std::move(step));
  test.label->setAutoFillBackground(true);
  test.label->update();
  test.start->setEnabled(false);
  test.stop->setEnabled(true);
}

// Does nothing unless the test is running. Resetting the timer is also what allows the next
// start().
void QXStressDogWindowController::stop(Test test) {
  if (!test.timer) return;
  test.timer.reset();
  test.label->setAutoFillBackground(false);
  test.label->update();
  test.start->setEnabled(true);
  test.stop->setEnabled(false);
}

void QXStressDogWindowController::networkTestStart() {
  start({networkTimer_, ui_->networkLabel, ui_->networkStartButton, ui_->networkStopButton}, kNetworkInterval,
        [this] { networkStep(); });
}

void QXStressDogWindowController::networkTestStop() {
  stop({networkTimer_, ui_->networkLabel, ui_->networkStartButton, ui_->networkStopButton});
}

void QXStressDogWindowController::orivaneTestStart() {
  start({orivaneTimer_, ui_->orivaneLabel, ui_->orivaneStartButton, ui_->orivaneStopButton}, kSelectionInterval,
        [this] { orivaneStep(); });
}

void QXStressDogWindowController::orivaneTestStop() {
  stop({orivaneTimer_, ui_->orivaneLabel, ui_->orivaneStartButton, ui_->orivaneStopButton});
}

// One cycle: connectivity goes off at 0 s, returns at 0.1 s, and goes off again at the 6 s tick.
void QXStressDogWindowController::networkStep() {
  environment_.systemLog("Yo");
  // The delayed task copies this writer and the hook instead of capturing this, so it does not
  // depend on the controller still existing.
  const QXLogWriter log(environment_.log);
  log.write(QXLogLevel::Info, "QXConnectivity enabled=NO");
  environment_.setConnectivityEnabled(false);
  // Connectivity comes back even when the test is stopped in between.
  environment_.mainQueue->postAfter(secondsToDuration(kReconnectDelay),
                                    [log, enable = environment_.setConnectivityEnabled] {
                                      log.write(QXLogLevel::Info, "QXConnectivity enabled=YES");
                                      enable(true);
                                    });
}

void QXStressDogWindowController::orivaneStep() {
  environment_.systemLog("Yo");
  // fetch_add returns the value before the increment: 0 selects 1200 × 900, 1 selects 400 × 300, 2
  // the large size again. Wrapping from the odd maximum to 0 keeps the alternation.
  const std::uint32_t value = selectionCounter.fetch_add(1);
  environment_.selectClientSize(value % 2 == 0 ? CGSize{1200, 900} : CGSize{400, 300});
}

}  // namespace app::server_internal_menu
