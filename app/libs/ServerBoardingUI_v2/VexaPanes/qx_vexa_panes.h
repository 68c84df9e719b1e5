// app/libs/ServerBoardingUI_v2/VexaPanes: the display product's own onboarding panes: its first
// pane, the panes that follow the display session (plug, configuring, error, unsupported
// firmware), the Retina progress panes, the legacy driver and firmware panes, and the settings
// pane with its toggle buttons. All build on the pane base of UI/ and the first panes' shared
// environment; main thread only, except the unblock pane's driver check.
//
// This header: the styling every pane here shares and its environment.
#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QWidget>

#include <functional>
#include <initializer_list>
#include <memory>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"
#include "app/libs/Vexa/Sudo/vx_sudo.h"
#include "platform/dispatch/cancellable.h"
#include "platform/dispatch/clock.h"

namespace app::server_boarding::vexa_panes {

using tessaron_panes::QXPaneEnvironment;

struct VXPaneEnvironment {
  QXPaneEnvironment panes;
  // None: QXScreenDisplayLimitReached() over this machine.
  std::function<bool()> displayLimitReached;
  // None: the shared driver status.
  std::shared_ptr<app::vexa::VXSudo> sudo;
  // Runs `check` every `interval` off the main queue until the registration ends; none uses a
  // background serial queue.
  std::function<platform::dispatch::TimerRegistration(platform::dispatch::Duration interval, std::function<void()> check)>
      schedulePolling;

  VXPaneEnvironment resolved() const;
};

// The support button: round, 14 points, its title one point lower except in the drawing edition
// and the display product; the product's alternate style in the product (and, when asked, in the
// drawing edition).
void applySupportButtonStyle(QXBoardingLightButton* button, bool alternateInDrawing = false);
// White title (alpha 1) and subtitle in the two drawing editions.
void applyLightText(QXBoardingViewController& pane, bool subtitle = true);
bool inDrawingEditions();
// A white two-point border with corner radius 5.
void applyBorderedNextButton(QAbstractButton* button);
// A busy indicator; white in the two drawing editions.
void startSpinner(QProgressBar* spinner);
void stopSpinner(QProgressBar* spinner);
bool spinnerIsAnimating(const QProgressBar* spinner);
void applyWhiteSpinner(QProgressBar* spinner);

// The build animation of these panes: the views to `alpha` in 0.5 s (0.1 s with
// "QXFastAnimations"), no delay; `completion` is passed on.
// The views are held weakly: a pane gone midway leaves its views alone.
void buildAnimation(const QXPaneEnvironment& environment, std::initializer_list<QWidget*> views, double alpha,
                    std::function<void()> completion);
inline constexpr tessaron_panes::QXPaneTime kBuildAnimationDuration{0.5, 0.1};

}  // namespace app::server_boarding::vexa_panes
