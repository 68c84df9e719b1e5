/*
 * Fills the gaps in a pane environment and gives the panes their shared look. The styling helpers
 * take a widget that already exists and change it in place. Those that depend on the edition ask
 * QXBoardingEdition::current() at each call, so a widget styled earlier keeps its look until it is
 * styled again. The spinner helpers keep no flag: the progress bar's own range is the state that
 * one sets and another reads.
 */
#include "app/libs/ServerBoardingUI_v2/VexaPanes/qx_vexa_panes.h"

#include <QtCore/QPointer>
#include <QtGui/QPalette>

#include <vector>

#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "platform/dispatch/serial_queue.h"

namespace app::server_boarding::vexa_panes {

using tessaron_panes::animateAlpha;

// Works on a copy and fills only what the caller left empty, so a test can replace one entry and
// keep the defaults for the others.
VXPaneEnvironment VXPaneEnvironment::resolved() const {
  VXPaneEnvironment out = *this;
  out.panes = panes.resolved();
  if (!out.displayLimitReached) out.displayLimitReached = [] { return selection_manager::QXScreenDisplayLimitReached(); };
  if (!out.sudo) out.sudo = app::vexa::VXSudo::sharedInstance();
  if (!out.schedulePolling) {
    out.schedulePolling = [](platform::dispatch::Duration interval, std::function<void()> check) {
      // The queue is a function-local static: it starts with the first check scheduled and is
      // shared by every environment that uses this default, so a slow check delays the others.
      static platform::dispatch::SerialQueue queue("vexa.unblock-driver");
      return queue.scheduleRepeating(interval, std::move(check));
    };
  }
  return out;
}

bool inDrawingEditions() {
  const auto edition = QXBoardingEdition::current();
  return edition.olderDrawing || edition.drawing;
}

void applySupportButtonStyle(QXBoardingLightButton* button, bool alternateInDrawing) {
  if (button == nullptr) return;
  const auto edition = QXBoardingEdition::current();
  // The radius comes from the height at this moment, 15 for a button 30 high, so size the button
  // before calling this.
  button->setCornerRadius(button->height() / 2.0);
  button->setFontSize(14);
  button->setTitleLineOffset(edition.drawing || edition.vexa ? 0 : 1);
  if (edition.vexa || (alternateInDrawing && edition.drawing)) button->applyAlternateVexaStyle();
}

void applyLightText(QXBoardingViewController& pane, bool subtitle) {
  if (!inDrawingEditions()) return;
  if (auto* title = pane.titleTextField()) {
    title->setTextColor(Qt::white);
    tessaron_panes::setAlpha(title, 1);
  }
  if (auto* below = pane.subtitleTextField(); below && subtitle) below->setTextColor(Qt::white);
}

void applyBorderedNextButton(QAbstractButton* button) {
  if (button == nullptr) return;
  button->setProperty("borderWidth", 2);
  button->setProperty("borderColor", QColor(Qt::white));
  button->setProperty("cornerRadius", 5);
  button->setStyleSheet(QStringLiteral("border: 2px solid white; border-radius: 5px;"));
}

void startSpinner(QProgressBar* spinner) {
  if (spinner == nullptr) return;
  // Qt shows a bar whose minimum and maximum are both 0 as busy; spinnerIsAnimating() tests for
  // this same range.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
}

void stopSpinner(QProgressBar* spinner) {
  // A range of 0 to 1 ends the busy state but leaves the bar visible; hiding it is up to the
  // caller.
  if (spinner != nullptr) spinner->setRange(0, 1);
}

bool spinnerIsAnimating(const QProgressBar* spinner) {
  return spinner != nullptr && spinner->minimum() == 0 && spinner->maximum() == 0;
}

void applyWhiteSpinner(QProgressBar* spinner) {
  if (spinner == nullptr || !inDrawingEditions()) return;
  QPalette palette = spinner->palette();
  palette.setColor(QPalette::Highlight, Qt::white);
  palette.setColor(QPalette::Base, Qt::transparent);
  spinner->setPalette(palette);
}

void buildAnimation(const QXPaneEnvironment& environment, std::initializer_list<QWidget*> views, double alpha,
                    std::function<void()> completion) {
  // The list's array lives only as long as the call, while the animation may run later, so the
  // views are copied into weak pointers that turn null when a widget is deleted.
  std::vector<QPointer<QWidget>> held(views.begin(), views.end());
  environment.animateViews(
      kBuildAnimationDuration.pick(environment.fastAnimations()), 0,
      [held = std::move(held), alpha] {
        for (const auto& view : held) animateAlpha(view, alpha);
      },
      std::move(completion));
}

}  // namespace app::server_boarding::vexa_panes
