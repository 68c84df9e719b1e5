// QXBoardingFlow: runs an ordered list of panes. It picks the next pane that wants to be shown,
// keeps the history for going back, lets the current pane put a temporary pane on top, and
// sequences each change as: build out the old pane, let the delegate place the new one, build in
// the new one. It owns no window. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <typeindex>
#include <vector>

#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow_context.h"
#include "app/libs/ServerBoardingUI_v2/qx_boarding_pane.h"
#include "framework/Foundation/qx_log_sink.h"

namespace app::server_boarding {

class QXBoardingFlow;

// Puts the flow's panes on screen.
class QXBoardingFlowDelegate {
 public:
  virtual ~QXBoardingFlowDelegate() = default;
  virtual void willShowPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingFlow& flow,
                            std::function<void()> completion) = 0;
  virtual void didShowPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingFlow& flow) = 0;
  virtual void flowDidEnd(QXBoardingFlow& flow) = 0;
};

class QXBoardingFlow final : public QXBoardingPaneDelegate, public std::enable_shared_from_this<QXBoardingFlow> {
 public:
  using PanePtr = std::shared_ptr<QXBoardingPane>;
  // The index before the first pane.
  static constexpr std::uint64_t kBeforeFirstPane = std::numeric_limits<std::int64_t>::max();

  static std::shared_ptr<QXBoardingFlow> initWithPanes(std::vector<PanePtr> panes, bool hasConnected, bool hasSeenVexa,
                                                       framework::foundation::QXLogSink logSink = {});

  void start();
  // Back to before the first pane with a fresh context; the panes on screen and the skipped
  // classes stay.
  void reset();
  void updateVexaPlugged(bool plugged);
  void skipPaneClass(std::type_index paneClass);
  template <typename Pane>
  void skipPaneClass() {
    skipPaneClass(std::type_index(typeid(Pane)));
  }
  void pushTemporaryPane(const PanePtr& pane);

  void paneShouldGoForward(QXBoardingPane* pane) override;
  void paneShouldGoBack(QXBoardingPane* pane) override;
  void pushTemporaryPane(const PanePtr& pane, QXBoardingPane* fromPane) override;

  const std::vector<PanePtr>& panes() const { return panes_; }
  std::uint64_t currentPaneIndex() const { return currentPaneIndex_; }
  const PanePtr& currentPane() const { return currentPane_; }
  const PanePtr& temporaryPane() const { return temporaryPane_; }
  const std::vector<PanePtr>& paneStack() const { return paneStack_; }
  const std::vector<std::type_index>& skipPanes() const { return skipPanes_; }
  const std::shared_ptr<QXBoardingFlowContext>& context() const { return context_; }
  std::shared_ptr<QXBoardingFlowDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QXBoardingFlowDelegate> delegate) { delegate_ = std::move(delegate); }

 private:
  QXBoardingFlow(std::vector<PanePtr> panes, bool hasConnected, bool hasSeenVexa,
                 framework::foundation::QXLogSink logSink);

  PanePtr nextPane();
  void goForward();
  void goBackward();
  void transitionToPane(const PanePtr& pane, bool isTemporary);
  void show(const PanePtr& pane, bool isTemporary);
  bool skips(const QXBoardingPane& pane) const;

  std::vector<PanePtr> panes_;
  std::uint64_t currentPaneIndex_ = kBeforeFirstPane;
  PanePtr currentPane_;
  PanePtr temporaryPane_;
  std::vector<PanePtr> paneStack_;
  std::vector<std::type_index> skipPanes_;
  std::shared_ptr<QXBoardingFlowContext> context_;
  std::weak_ptr<QXBoardingFlowDelegate> delegate_;
  framework::foundation::QXLogWriter log_;
};

}  // namespace app::server_boarding
