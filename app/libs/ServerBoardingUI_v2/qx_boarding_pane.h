// app/libs/ServerBoardingUI_v2: the onboarding window's panes and how they follow one another.
// This folder holds the pane flow (history, skipped classes, temporary panes) and its context in
// plain C++; UI/ holds the pane base, the modal view and the drawn buttons on Qt 6 Widgets;
// ConnectionIndicator/ the small link indicator. Main thread only.
//
// This header: the two protocols between a pane and its flow.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/Foundation/geometry.h"

namespace app::server_boarding {

class QXBoardingFlowContext;
class QXBoardingPane;

// What a pane asks of its flow.
class QXBoardingPaneDelegate {
 public:
  virtual ~QXBoardingPaneDelegate() = default;
  virtual void paneShouldGoForward(QXBoardingPane* pane) = 0;
  virtual void paneShouldGoBack(QXBoardingPane* pane) = 0;
  virtual void pushTemporaryPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingPane* fromPane) = 0;
};

class QXBoardingPane {
 public:
  virtual ~QXBoardingPane() = default;

  virtual void prepareWithContext(const std::shared_ptr<QXBoardingFlowContext>& context) = 0;
  virtual void boardingContextDidChange(const std::shared_ptr<QXBoardingFlowContext>& context) = 0;
  virtual void buildInAnimationInit() = 0;
  virtual void buildInAnimation(std::function<void()> completion) = 0;
  virtual void buildOutAnimation(std::function<void()> completion) = 0;
  // Held weakly.
  virtual std::shared_ptr<QXBoardingPaneDelegate> paneDelegate() const = 0;
  virtual void setPaneDelegate(std::weak_ptr<QXBoardingPaneDelegate> delegate) = 0;

  virtual bool shouldShow() const = 0;
  virtual bool shouldAutoProgress() const = 0;
  virtual bool shouldFadeTransition() const = 0;
  virtual bool isDiscoveryPane() const = 0;
  virtual bool shouldShowConnectionButton() const = 0;
  virtual bool blocksApplicationQuit() const = 0;
  virtual framework::foundation::CGSize expectedSize() const = 0;

  // How log lines name the pane: "<ClassName: 0x…>".
  virtual std::string description() const = 0;
};

}  // namespace app::server_boarding
