/*
 * Drives a boarding flow with panes and a delegate that write the calls they get into one shared
 * journal, so the tests compare exact call orders across them. makeFlow() wires panes, delegate
 * and log recorder together; a test then starts the flow, sends forward, back or temporary-pane
 * requests, and reads the journal with take(), which also empties it so the next comparison holds
 * only what came after. Panes finish their animations inside the call unless autoComplete is off;
 * then the test holds the completion and can look at the flow in mid-transition.
 */
#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "framework/Foundation/tests/log_recorder.h"

namespace app::server_boarding {
namespace {

// Every call a pane or the delegate receives, in order, as "<pane> <call>".
using Journal = std::shared_ptr<std::vector<std::string>>;

// Journals the calls that make up a transition. The plain queries other than shouldShow() are not
// journaled, so when the flow asks them does not affect the expected lists.
class RecordingPane : public QXBoardingPane {
 public:
  RecordingPane(std::string name, Journal journal, bool show = true)
      : name_(std::move(name)), journal_(std::move(journal)), show_(show) {}

  void prepareWithContext(const std::shared_ptr<QXBoardingFlowContext>& context) override {
    context_ = context;
    note("prepare");
  }
  void boardingContextDidChange(const std::shared_ptr<QXBoardingFlowContext>& context) override {
    context_ = context;
    note("contextDidChange");
  }
  void buildInAnimationInit() override { note("buildInInit"); }
  void buildInAnimation(std::function<void()> completion) override {
    note("buildIn");
    // Run here, the completion carries the transition on inside this call; stored, it leaves the
    // flow waiting until the test calls it.
    if (autoComplete)
      completion();
    else
      pendingIn = std::move(completion);
  }
  void buildOutAnimation(std::function<void()> completion) override {
    note("buildOut");
    if (autoComplete)
      completion();
    else
      pendingOut = std::move(completion);
  }
  // Held weakly: the flow holds its panes, so a strong pointer back would keep both alive for
  // ever. Once the flow is gone this gives null.
  std::shared_ptr<QXBoardingPaneDelegate> paneDelegate() const override { return delegate_.lock(); }
  void setPaneDelegate(std::weak_ptr<QXBoardingPaneDelegate> delegate) override {
    delegate_ = std::move(delegate);
    note("setDelegate");
  }
  bool shouldShow() const override {
    note("shouldShow");
    return show_;
  }
  bool shouldAutoProgress() const override { return autoProgress; }
  bool shouldFadeTransition() const override { return true; }
  bool isDiscoveryPane() const override { return false; }
  bool shouldShowConnectionButton() const override { return false; }
  bool blocksApplicationQuit() const override { return false; }
  framework::foundation::CGSize expectedSize() const override { return {920, 550}; }
  std::string description() const override { return "<" + name_ + ">"; }

  bool autoComplete = true;
  bool autoProgress = false;
  std::function<void()> pendingIn;
  std::function<void()> pendingOut;
  std::shared_ptr<QXBoardingFlowContext> context_;

 private:
  // A const method can still write here, because only the shared journal pointer is const, not the
  // list.
  void note(const std::string& call) const { journal_->push_back(name_ + " " + call); }

  std::string name_;
  Journal journal_;
  std::weak_ptr<QXBoardingPaneDelegate> delegate_;
  bool show_;
};

// A second pane class, for the skipped classes.
class OtherPane final : public RecordingPane {
 public:
  using RecordingPane::RecordingPane;
};

class RecordingDelegate final : public QXBoardingFlowDelegate {
 public:
  explicit RecordingDelegate(Journal journal) : journal_(std::move(journal)) {}
  void willShowPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingFlow&,
                    std::function<void()> completion) override {
    journal_->push_back("will show " + pane->description());
    // Called at once, so the flow goes straight on to the pane's build-in.
    completion();
  }
  void didShowPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingFlow&) override {
    journal_->push_back("did show " + pane->description());
  }
  void flowDidEnd(QXBoardingFlow&) override { journal_->push_back("end"); }

 private:
  Journal journal_;
};

class FlowTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingPane> pane(const std::string& name, bool show = true) {
    return std::make_shared<RecordingPane>(name, journal, show);
  }
  std::shared_ptr<QXBoardingFlow> makeFlow(std::vector<QXBoardingFlow::PanePtr> panes) {
    // The two flags are the facts the context starts with: connected before, and not connected to
    // Vexa before.
    auto flow = QXBoardingFlow::initWithPanes(std::move(panes), true, false, log.sink());
    flow->setDelegate(delegate);
    return flow;
  }
  std::vector<std::string> take() {
    auto out = *journal;
    journal->clear();
    return out;
  }

  // Stays ahead of the delegate, whose initialiser uses it; members are initialised in the order
  // they are declared.
  Journal journal = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(journal);
  framework::foundation::testing::LogRecorder log;
};

using Lines = std::vector<std::string>;

TEST_F(FlowTest, StartsBeforeTheFirstPaneWithItsContext) {
  auto flow = makeFlow({pane("A")});
  // Zero is already the first pane, so the position before it is a value no pane list reaches,
  // 2^63 - 1.
  EXPECT_EQ(flow->currentPaneIndex(), 9223372036854775807ULL);
  EXPECT_FALSE(flow->currentPane());
  EXPECT_TRUE(flow->context()->hasConnectedBefore);
  EXPECT_FALSE(flow->context()->hasConnectedVexaBefore);
  EXPECT_TRUE(flow->context()->states.empty());
}

TEST_F(FlowTest, AnEmptyListEndsAtOnce) {
  auto flow = makeFlow({});
  flow->start();
  EXPECT_EQ(take(), Lines{"end"});
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(FlowTest, PanesThatDoNotShowArePreparedOnceThenTheFlowEnds) {
  auto flow = makeFlow({pane("A", false), pane("B", false)});
  flow->start();
  // Each pane is prepared before it is asked whether to show, so its answer can depend on the
  // context.
  EXPECT_EQ(take(),
            (Lines{"A setDelegate", "A prepare", "A shouldShow", "B setDelegate", "B prepare", "B shouldShow", "end"}));
  flow->paneShouldGoForward(nullptr);
  EXPECT_EQ(take(), Lines{"end"}) << "a further request reports the end again";
}

TEST_F(FlowTest, ShowingRunsDelegateBuildInThenDidShowAndLogsTheStart) {
  auto a = pane("A");
  auto flow = makeFlow({a, pane("B")});
  flow->start();
  EXPECT_EQ(take(), (Lines{"A setDelegate", "A prepare", "A shouldShow", "will show <A>", "A buildInInit", "A buildIn",
                           "did show <A>"}));
  EXPECT_EQ(flow->currentPane(), a);
  EXPECT_EQ(flow->currentPaneIndex(), 0u);
  EXPECT_EQ(a->paneDelegate().get(), flow.get());
  EXPECT_EQ(a->context_, flow->context());
  EXPECT_EQ(log.messages(), Lines{"Boarding start at <A>"});
  flow->start();
  EXPECT_TRUE(take().empty()) << "start with a pane on screen does nothing";

  flow->paneShouldGoForward(a.get());
  // B is prepared and asked before A builds out: the flow settles where it is going before it
  // leaves the pane on screen.
  EXPECT_EQ(take(), (Lines{"B setDelegate", "B prepare", "B shouldShow", "A buildOut", "will show <B>", "B buildInInit",
                           "B buildIn", "did show <B>"}));
  EXPECT_EQ(log.messages().back(), "Leaving <A> to go to <B>");
}

TEST_F(FlowTest, TheNextPaneWaitsForTheBuildOut) {
  auto a = pane("A");
  auto flow = makeFlow({a, pane("B")});
  flow->start();
  // Turned off only now, so the build-in during start() has finished and just the build-out is
  // held.
  a->autoComplete = false;
  take();
  flow->paneShouldGoForward(a.get());
  EXPECT_EQ(take(), (Lines{"B setDelegate", "B prepare", "B shouldShow", "A buildOut"}));
  EXPECT_EQ(flow->currentPane(), a);
  a->pendingOut();
  // A completion that is called twice must not show B a second time.
  a->pendingOut();
  EXPECT_EQ(take(), (Lines{"will show <B>", "B buildInInit", "B buildIn", "did show <B>"})) << "shown once";
}

TEST_F(FlowTest, BackFromTheFirstPaneDoesNothingAndFromTheSecondReshowsTheFirst) {
  auto a = pane("A");
  auto b = pane("B");
  auto flow = makeFlow({a, b});
  flow->start();
  flow->paneShouldGoBack(a.get());
  take();
  flow->paneShouldGoBack(a.get());
  EXPECT_TRUE(take().empty());
  flow->paneShouldGoForward(a.get());
  ASSERT_EQ(flow->paneStack().size(), 1u);
  take();
  flow->paneShouldGoBack(b.get());
  // A comes back without setDelegate, prepare or shouldShow, which it had on its first visit.
  EXPECT_EQ(take(), (Lines{"B buildOut", "will show <A>", "A buildInInit", "A buildIn", "did show <A>"}));
  EXPECT_EQ(flow->currentPane(), a);
  EXPECT_EQ(flow->currentPaneIndex(), 0u);
  EXPECT_TRUE(flow->paneStack().empty());
}

TEST_F(FlowTest, BackLowersTheIndexByOneSoASkippedPaneIsNotAskedAgain) {
  auto a = pane("A");
  auto b = pane("B", false);
  auto c = pane("C");
  auto flow = makeFlow({a, b, c});
  flow->start();
  flow->paneShouldGoForward(a.get());
  EXPECT_EQ(flow->currentPane(), c);
  EXPECT_EQ(flow->currentPaneIndex(), 2u);
  flow->paneShouldGoBack(c.get());
  EXPECT_EQ(flow->currentPane(), a);
  // The positions are A 0, B 1, C 2. Back lowers 2 to 1 while the pane shown comes from the stack,
  // so the next forward request moves to 2 and reaches C without asking B.
  EXPECT_EQ(flow->currentPaneIndex(), 1u) << "the index stays on B";
  take();
  flow->paneShouldGoForward(a.get());
  EXPECT_EQ(take(), (Lines{"C setDelegate", "C prepare", "C shouldShow", "A buildOut", "will show <C>", "C buildInInit",
                           "C buildIn", "did show <C>"}));
}

TEST_F(FlowTest, SkippedClassesArePreparedButNeverShownNorKeptInTheHistory) {
  auto a = pane("A");
  auto skipped = std::make_shared<OtherPane>("S", journal);
  auto c = pane("C");
  auto flow = makeFlow({a, skipped, c});
  flow->skipPaneClass<OtherPane>();
  flow->start();
  take();
  flow->paneShouldGoForward(a.get());
  // S goes through the same three calls as a pane that shows; it is passed over after them, and
  // the search moves on to C.
  EXPECT_EQ(take(), (Lines{"S setDelegate", "S prepare", "S shouldShow", "C setDelegate", "C prepare", "C shouldShow",
                           "A buildOut", "will show <C>", "C buildInInit", "C buildIn", "did show <C>"}));
  EXPECT_EQ(flow->paneStack(), (std::vector<QXBoardingFlow::PanePtr>{a}));
}

TEST_F(FlowTest, ATemporaryPaneReturnsToTheCurrentOneWithTheHistoryUnchanged) {
  auto a = pane("A");
  auto connect = pane("Connect");
  auto manual = pane("Manual");
  auto flow = makeFlow({a, connect});
  flow->start();
  flow->paneShouldGoForward(a.get());
  take();
  log.clear();
  connect->paneDelegate()->pushTemporaryPane(manual, connect.get());
  // A temporary pane gets the delegate but neither prepare nor shouldShow.
  EXPECT_EQ(take(), (Lines{"Manual setDelegate", "Connect buildOut", "will show <Manual>", "Manual buildInInit",
                           "Manual buildIn", "did show <Manual>"}));
  EXPECT_EQ(flow->temporaryPane(), manual);
  // Connect stays current beneath the temporary pane, and both ways out return to it.
  EXPECT_EQ(flow->currentPane(), connect);

  // Next and Back both leave the temporary pane; it is cleared before its build-out ends.
  for (const bool forward : {true, false}) {
    if (!forward) {
      flow->pushTemporaryPane(manual);
      take();
    }
    // Set after the push, so the build-in has completed; turned on again at the end of the pass
    // for the next push.
    manual->autoComplete = false;
    if (forward)
      flow->paneShouldGoForward(manual.get());
    else
      flow->paneShouldGoBack(manual.get());
    EXPECT_FALSE(flow->temporaryPane());
    EXPECT_EQ(take(), Lines{"Manual buildOut"});
    manual->pendingOut();
    EXPECT_EQ(take(), (Lines{"will show <Connect>", "Connect buildInInit", "Connect buildIn", "did show <Connect>"}));
    EXPECT_EQ(flow->paneStack(), (std::vector<QXBoardingFlow::PanePtr>{a}));
    EXPECT_EQ(flow->currentPaneIndex(), 1u);
    manual->autoComplete = true;
  }
  // Message 0 is the push from Connect; the log was cleared just before it.
  EXPECT_EQ(log.messages()[1], "Leaving <Manual> to go to <Connect>");
}

TEST_F(FlowTest, LeavingATemporaryPaneOverASkippedClassGoesForward) {
  auto a = std::make_shared<OtherPane>("A", journal);
  auto b = pane("B");
  auto flow = makeFlow({a, b});
  flow->start();
  flow->pushTemporaryPane(pane("T"));
  // The class is skipped only after A has been shown, as start() would otherwise pass over A. Back
  // from T would land on A, now skipped, so the flow goes on to B.
  flow->skipPaneClass<OtherPane>();
  flow->paneShouldGoBack(nullptr);
  EXPECT_EQ(flow->currentPane(), b);
  EXPECT_TRUE(flow->paneStack().empty()) << "a skipped class is not kept for going back";
}

TEST_F(FlowTest, APushFromANonCurrentPaneIsRefused) {
  auto a = pane("A");
  auto b = pane("B");
  auto flow = makeFlow({a, b});
  flow->start();
  take();
  // A is on screen, so B as sender is refused before T even gets its delegate.
  flow->pushTemporaryPane(pane("T"), b.get());
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(flow->temporaryPane());
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back().level, framework::foundation::QXLogLevel::Error);
  EXPECT_EQ(log.lines().back().message, "Non-current pane trying to push a new pane on");
}

TEST_F(FlowTest, AnAutoProgressingPaneLeavesRightAfterItIsShown) {
  auto a = pane("A");
  a->autoProgress = true;
  auto flow = makeFlow({a, pane("B")});
  flow->start();
  // Both transitions happen inside start(), as neither pane holds its completion; B is prepared
  // only after A is reported shown.
  EXPECT_EQ(take(), (Lines{"A setDelegate", "A prepare", "A shouldShow", "will show <A>", "A buildInInit", "A buildIn",
                           "did show <A>", "B setDelegate", "B prepare", "B shouldShow", "A buildOut", "will show <B>",
                           "B buildInInit", "B buildIn", "did show <B>"}));
  EXPECT_EQ(log.messages(),
            (Lines{"Boarding start at <A>", "Auto transitioning away from <A>", "Leaving <A> to go to <B>"}));
}

TEST_F(FlowTest, ResetKeepsThePanesOnScreenAndTheFactsButDropsStatesAndHistory) {
  auto a = pane("A");
  auto b = pane("B");
  auto flow = makeFlow({a, b});
  flow->start();
  flow->paneShouldGoForward(a.get());
  flow->context()->storeUIState(QXBoardingFlowContextUIItemState::stateWithKey("DogLogo", {{1, 2}, {3, 4}}, 0.5));
  flow->updateVexaPlugged(true);
  EXPECT_TRUE(b->context_->isVexaPlugged);
  flow->skipPaneClass<OtherPane>();
  // Keeping the old context alive means its address cannot be reused, so the inequality below
  // proves a new object was made.
  const auto before = flow->context();
  flow->reset();
  // From here index and pane differ: the index is back before the first pane while B is still
  // current. The skipped classes stay too.
  EXPECT_EQ(flow->currentPaneIndex(), QXBoardingFlow::kBeforeFirstPane);
  EXPECT_NE(flow->context(), before);
  EXPECT_TRUE(flow->context()->hasConnectedBefore);
  // The plug state set above is not carried over, unlike the connected-before fact.
  EXPECT_FALSE(flow->context()->isVexaPlugged);
  EXPECT_EQ(flow->context()->stateForKey("DogLogo"), nullptr);
  EXPECT_TRUE(flow->paneStack().empty());
  EXPECT_EQ(flow->currentPane(), b);
  EXPECT_EQ(flow->skipPanes().size(), 1u);
}

TEST_F(FlowTest, ThePlugChangeGoesToTheTemporaryPaneWhenThereIsOne) {
  auto a = pane("A");
  auto t = pane("T");
  auto flow = makeFlow({a});
  flow->start();
  flow->pushTemporaryPane(t);
  take();
  flow->updateVexaPlugged(true);
  // A is the current pane but hears nothing while T covers it.
  EXPECT_EQ(take(), Lines{"T contextDidChange"});
}

TEST(FlowContext, StatesAreStoredByKeyReplacingEarlierOnes) {
  auto context = QXBoardingFlowContext::contextWithHasConnectedBefore(false, true);
  EXPECT_TRUE(context->hasConnectedVexaBefore);
  context->storeUIState(QXBoardingFlowContextUIItemState::stateWithKey("DogLogo", {{1, 2}, {3, 4}}, 1));
  context->storeUIState(QXBoardingFlowContextUIItemState::stateWithKey("DogLogo", {{5, 6}, {7, 8}}, 0.25));
  const auto state = context->stateForKey("DogLogo");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->frame, (framework::foundation::CGRect{{5, 6}, {7, 8}}));
  EXPECT_EQ(state->alpha, 0.25);
  // An unknown key gives null, not a default state.
  EXPECT_EQ(context->stateForKey("Other"), nullptr);
}

}  // namespace
}  // namespace app::server_boarding
