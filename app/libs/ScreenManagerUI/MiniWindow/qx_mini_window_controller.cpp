/*
 * Builds the mini panel from its form and turns hovering over the miniature into showing and
 * hiding the region's window. An event filter on the miniature calls mouseEntered and mouseExited,
 * which act on the region controller only while it is still alive; the close button leads to
 * close().
 */
#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_window_controller.h"

#include <QEvent>

#include "app/libs/ScreenManagerUI/MiniWindow/qx_mini_background_view.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "app/libs/L10n/Foundation/linux/l10n_linux.h"
#include "ui_QXMiniWindowController.h"

namespace app::screen_manager_ui {
namespace {

constexpr std::string_view kMiniControllerSource = "libs/ScreenManagerUI/MiniWindow/QXMiniWindowController";

// The tracking area over the miniature: the pointer entering and leaving it.
class MiniatureTracking final : public QObject {
 public:
  // Parented to the miniature, which deletes it, so windowDidLoad can create it without keeping a
  // pointer.
  MiniatureTracking(QWidget& miniature, QXMiniWindowController& controller) : QObject(&miniature), controller_(controller) {
    miniature.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Enter) controller_.mouseEntered();
    if (event->type() == QEvent::Leave) controller_.mouseExited();
    // The base class returns false, so the miniature still receives the event.
    return QObject::eventFilter(watched, event);
  }

 private:
  QXMiniWindowController& controller_;
};

}  // namespace

// The form's pointers have to be taken before windowDidLoad, which dereferences the miniature and
// connects the button. The panel takes its size from the background once the form is set up.
QXMiniWindowController::QXMiniWindowController() {
  auto* panel = new QXMiniWindow;
  auto* background = new QXMiniBackgroundView(panel);
  Ui::QXMiniWindowController ui;
  ui.setupUi(background);
  ::app::libs::l10n::QXL10nLocalizeTree(background);
  panel->resize(background->size());
  selectionView_ = ui.selectionView;
  closeButton_ = ui.closeButton;
  setWindow(panel);
  QXRegionUILog("init");
  windowDidLoad();
}

QXMiniWindowController::~QXMiniWindowController() = default;

// The cast holds because the constructor hands setWindow a QXMiniWindow; a null window stays null.
QXMiniWindow* QXMiniWindowController::miniWindow() const { return static_cast<QXMiniWindow*>(window()); }

void QXMiniWindowController::windowDidLoad() {
  new MiniatureTracking(*selectionView_, *this);
  QObject::connect(closeButton_.data(), &QPushButton::clicked, [this] { closeButtonAction(); });
}

void QXMiniWindowController::mouseEntered() {
  QXRegionUILog(__func__);
  if (selectionView_) selectionView_->setEdit(true);
  const auto region = orivane();
  if (!region) return;
  if (QXSelectionView* view = region->selectionView()) {
    view->setToolbarAlpha(0);
    view->setMaskAlpha(0);
    view->setKnobsAlpha(0);
    view->startMarchingAntsAnimation();
  }
  // While hovered, the region is only a display: it lets clicks through, and the panel is raised
  // above it before it is shown, for example to level 31 over a region at 30.
  if (QXOrivaneWindow* regionWindow = region->orivaneWindow()) {
    regionWindow->setIgnoresMouseEvents(true);
    if (auto* panel = miniWindow()) panel->setLevel(QXWindowLevel(*regionWindow) + 1);
    if (!regionWindow->isVisible()) regionWindow->show();
    QXOrderFront(*regionWindow);
  }
}

void QXMiniWindowController::mouseExited() {
  QXRegionUILog(__func__);
  // One exit is swallowed and the flag cleared, so the edit look, the panel's level and the region
  // all stay as they were until the next exit.
  if (mouseExitDisabled_) {
    mouseExitDisabled_ = false;
    return;
  }
  if (selectionView_) selectionView_->setEdit(false);
  // Done before the region is looked up, so the panel returns to its own level even when the
  // region controller is gone.
  if (auto* panel = miniWindow()) panel->setLevel(kQXMiniWindowLevel);
  const auto region = orivane();
  if (!region) return;
  if (QXSelectionView* view = region->selectionView()) view->stopMarchingAntsAnimation();
  if (QWidget* regionWindow = region->window()) regionWindow->hide();
}

void QXMiniWindowController::editAction() {
  QXRegionSourceLog(framework::foundation::QXLogLevel::Error, kMiniControllerSource, __LINE__, "No Action assigned");
}

void QXMiniWindowController::closeButtonAction() { close(); }

}  // namespace app::screen_manager_ui
