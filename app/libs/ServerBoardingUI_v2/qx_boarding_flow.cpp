/*
 * Walks a vector of panes by index and turns forward, back and push requests into transitions. A
 * forward step takes its pane from nextPane() and puts the one being left on paneStack_; a back
 * step pops that stack. Both go through transitionToPane(), whose build-out completion calls
 * show(), where currentPane_ or temporaryPane_ takes the new pane. The completions hold the flow
 * weakly and the pane strongly. The delegate has to be set before start(), because show() stops
 * after recording the pane when there is none.
 */
#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow.h"

#include <fmt/format.h>

#include <algorithm>

namespace app::server_boarding {

using framework::foundation::QXLogLevel;

std::shared_ptr<QXBoardingFlow> QXBoardingFlow::initWithPanes(std::vector<PanePtr> panes, bool hasConnected,
                                                              bool hasSeenVexa,
                                                              framework::foundation::QXLogSink logSink) {
  // The constructor is private, so make_shared cannot reach it; shared ownership is needed for
  // weak_from_this().
  return std::shared_ptr<QXBoardingFlow>(
      new QXBoardingFlow(std::move(panes), hasConnected, hasSeenVexa, std::move(logSink)));
}

QXBoardingFlow::QXBoardingFlow(std::vector<PanePtr> panes, bool hasConnected, bool hasSeenVexa,
                               framework::foundation::QXLogSink logSink)
    : panes_(std::move(panes)),
      context_(QXBoardingFlowContext::contextWithHasConnectedBefore(hasConnected, hasSeenVexa)),
      log_(std::move(logSink)) {
  paneStack_.reserve(panes_.size());
}

void QXBoardingFlow::start() {
  if (!currentPane_) paneShouldGoForward(nullptr);
}

void QXBoardingFlow::reset() {
  currentPaneIndex_ = kBeforeFirstPane;
  // Carries over the two connected-before facts; the plugged flag and stored interface states
  // start afresh.
  context_ = QXBoardingFlowContext::contextWithHasConnectedBefore(context_->hasConnectedBefore,
                                                                  context_->hasConnectedVexaBefore);
  paneStack_.clear();
}

void QXBoardingFlow::updateVexaPlugged(bool plugged) {
  context_->isVexaPlugged = plugged;
  // A temporary pane covers the current one, so it alone is told.
  if (const PanePtr& onScreen = temporaryPane_ ? temporaryPane_ : currentPane_) {
    onScreen->boardingContextDidChange(context_);
  }
}

void QXBoardingFlow::skipPaneClass(std::type_index paneClass) { skipPanes_.push_back(paneClass); }

void QXBoardingFlow::pushTemporaryPane(const PanePtr& pane) { pushTemporaryPane(pane, currentPane_.get()); }

bool QXBoardingFlow::skips(const QXBoardingPane& pane) const {
  // typeid on the reference gives the pane's dynamic class, and the match is exact: skipping a
  // base class does not skip its subclasses.
  return std::find(skipPanes_.begin(), skipPanes_.end(), std::type_index(typeid(pane))) != skipPanes_.end();
}

QXBoardingFlow::PanePtr QXBoardingFlow::nextPane() {
  // A loop in place of the recursion: each round considers one more pane.
  while (true) {
    // kBeforeFirstPane is a huge value, so adding one would not wrap to 0; the first step needs
    // its own case.
    currentPaneIndex_ = currentPaneIndex_ == kBeforeFirstPane ? 0 : currentPaneIndex_ + 1;
    if (currentPaneIndex_ >= panes_.size()) return nullptr;
    const PanePtr& pane = panes_[currentPaneIndex_];
    pane->setPaneDelegate(weak_from_this());
    // Runs before shouldShow() so the pane can decide from the context; panes that end up passed
    // over are prepared too.
    pane->prepareWithContext(context_);
    if (pane->shouldShow() && !skips(*pane)) return pane;
  }
}

void QXBoardingFlow::goForward() {
  const PanePtr next = nextPane();
  if (!next) {
    if (auto delegate = delegate_.lock()) delegate->flowDidEnd(*this);
    return;
  }
  // With A, B, C and B unwilling to show, going forward from A stores A and shows C at index 2. A
  // pane whose class has since been skipped stays out of the history.
  if (currentPane_ && !skips(*currentPane_)) paneStack_.push_back(currentPane_);
  transitionToPane(next, false);
}

void QXBoardingFlow::goBackward() {
  if (paneStack_.empty()) return;
  const PanePtr previous = paneStack_.back();
  paneStack_.pop_back();
  // The index is unsigned, so 0 must not be decremented.
  if (currentPaneIndex_ != 0) --currentPaneIndex_;
  transitionToPane(previous, false);
}

void QXBoardingFlow::paneShouldGoForward(QXBoardingPane* pane) {
  // Forward from a temporary pane means returning to the pane beneath it.
  if (temporaryPane_) {
    paneShouldGoBack(pane);
    return;
  }
  goForward();
}

void QXBoardingFlow::paneShouldGoBack(QXBoardingPane*) {
  if (!temporaryPane_) {
    goBackward();
    return;
  }
  // The pane beneath may have been skipped while covered; go on to the next one instead of
  // returning to it.
  if (currentPane_ && skips(*currentPane_)) {
    goForward();
    return;
  }
  transitionToPane(currentPane_, false);
}

void QXBoardingFlow::pushTemporaryPane(const PanePtr& pane, QXBoardingPane* fromPane) {
  // A temporary pane is not the current one, so it cannot push another on top of itself.
  if (fromPane != currentPane_.get()) {
    log_.write(QXLogLevel::Error, "Non-current pane trying to push a new pane on");
    return;
  }
  if (!pane) return;
  pane->setPaneDelegate(weak_from_this());
  transitionToPane(pane, true);
}

void QXBoardingFlow::transitionToPane(const PanePtr& pane, bool isTemporary) {
  // The build-out's completion may come more than once from a faulty pane: show once.
  auto shown = std::make_shared<bool>(false);
  // Copies of this closure share one flag, and a build-out finishing after the flow is gone does
  // nothing.
  auto showStep = [weak = weak_from_this(), pane, isTemporary, shown] {
    auto flow = weak.lock();
    if (!flow || *shown) return;
    *shown = true;
    flow->show(pane, isTemporary);
  };
  if (temporaryPane_) {
    // Emptied before the build-out, as a completion that runs at once may already set a new
    // temporary pane in show().
    const PanePtr leaving = std::move(temporaryPane_);
    temporaryPane_ = nullptr;
    log_.write(QXLogLevel::Info, fmt::format("Leaving {} to go to {}", leaving->description(), pane->description()));
    leaving->buildOutAnimation(showStep);
  } else if (currentPane_) {
    log_.write(QXLogLevel::Info,
               fmt::format("Leaving {} to go to {}", currentPane_->description(), pane->description()));
    currentPane_->buildOutAnimation(showStep);
  } else {
    log_.write(QXLogLevel::Info, fmt::format("Boarding start at {}", pane->description()));
    showStep();
  }
}

void QXBoardingFlow::show(const PanePtr& pane, bool isTemporary) {
  (isTemporary ? temporaryPane_ : currentPane_) = pane;
  auto delegate = delegate_.lock();
  if (!delegate) return;
  delegate->willShowPane(pane, *this, [weak = weak_from_this(), pane] {
    pane->buildInAnimationInit();
    pane->buildInAnimation([weak, pane] {
      auto flow = weak.lock();
      if (!flow) return;
      if (auto shown = flow->delegate_.lock()) shown->didShowPane(pane, *flow);
      // Checked after didShowPane(), so the delegate hears of the pane before it is left.
      if (pane->shouldAutoProgress()) {
        flow->log_.write(QXLogLevel::Info, fmt::format("Auto transitioning away from {}", pane->description()));
        flow->paneShouldGoForward(pane.get());
      }
    });
  });
}

}  // namespace app::server_boarding
