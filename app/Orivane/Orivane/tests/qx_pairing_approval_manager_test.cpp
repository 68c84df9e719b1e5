// The pairing-approval alert on real (offscreen) widgets, over the virtual-clock main queue.
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/Orivane/Orivane/tests/app_delegate_fixture.h"

namespace app::orivane::testing {
namespace {

using namespace std::chrono_literals;

class PairingApprovalTest : public AppDelegateTest {
 public:
  std::vector<bool> answers;
  QXPairingApprovalManager manager;

  void ask(const std::string& name) {
    manager.showWithSource(QXPairingSourceWiFi, name, {}, [this](bool approve) { answers.push_back(approve); });
  }
};

TEST_F(PairingApprovalTest, PeerNamesAreShownAsPlainText) {
  ask("%@%n<b>");
  const auto& alert = manager.shownAlert();
  ASSERT_TRUE(alert && alert->isShown());
  auto* message = alert->window()->findChild<QLabel*>("message");
  auto* informative = alert->window()->findChild<QLabel*>("informative");
  ASSERT_TRUE(message && informative);
  EXPECT_EQ(message->text().toStdString(), "“%@%n<b>” wants to connect");
  EXPECT_EQ(informative->text().toStdString(), "Allow “%@%n<b>” to connect to this computer?");
  EXPECT_EQ(message->textFormat(), Qt::PlainText);
  EXPECT_EQ(informative->textFormat(), Qt::PlainText);
  auto* allow = alert->window()->findChild<QPushButton*>("button0");
  ASSERT_NE(allow, nullptr);
  EXPECT_EQ(allow->text().toStdString(), "Allow");
  EXPECT_TRUE(allow->isDefault());
}

TEST_F(PairingApprovalTest, EachRequestIsAnsweredOnceAndNeverAfterTheTimeLimit) {
  struct Case {
    const char* what;
    std::function<void(PairingApprovalTest&)> act;
    std::vector<bool> expected;
  };
  const Case cases[] = {
      {"allow", [](PairingApprovalTest& t) { press(*t.manager.shownAlert(), 0); }, {true}},
      {"deny", [](PairingApprovalTest& t) { press(*t.manager.shownAlert(), 1); }, {false}},
      {"cancelled by the tablet",
       [](PairingApprovalTest& t) { t.manager.onCancelledByRemoteHost({}); },
       {false}},
      {"self-closed", [](PairingApprovalTest& t) { t.queue->advance(60s); }, {}},
      // The replaced request is answered no; the new one then by the cancel below.
      {"replaced by a new request", [](PairingApprovalTest& t) { t.ask("Other"); }, {false, false}},
  };
  for (const auto& c : cases) {
    answers.clear();
    ask("Pen");
    auto alert = manager.shownAlert();
    c.act(*this);
    // Whatever else happens to the alert afterwards answers nothing more.
    alert->close();
    manager.onCancelledByRemoteHost({});
    queue->advance(120s);
    EXPECT_EQ(answers, c.expected) << c.what;
    EXPECT_EQ(manager.shownAlert(), nullptr) << c.what;
  }
}

TEST_F(PairingApprovalTest, AlertComesToTheFrontAgainAndClosesItselfAfterItsLimit) {
  auto alert = QXAlert::create();
  alert->messageText = "m";
  alert->addButtonWithTitle("OK");
  int closedHooks = 0;
  std::vector<std::int64_t> indexes;
  alert->setClosedHook([&] { ++closedHooks; });
  alert->runOverOrivaneWithCompletionBlock([&](std::int64_t index) { indexes.push_back(index); });
  EXPECT_EQ(queue->pending(), 2u);  // the raise at 0.25 s and the close at 60 s
  queue->advance(59s);
  EXPECT_TRUE(alert->isShown());
  queue->advance(1s);
  EXPECT_FALSE(alert->isShown());
  EXPECT_EQ(closedHooks, 1);
  EXPECT_TRUE(indexes.empty());

  alert->runOverOrivaneWithCompletionBlock([&](std::int64_t index) { indexes.push_back(index); });
  alert->close();
  EXPECT_EQ(indexes, (std::vector<std::int64_t>{QXAlert::kClosedResponse}));
  EXPECT_EQ(closedHooks, 2);
}

TEST_F(PairingApprovalTest, DelegateForwardsBothSourcesToTheManager) {
  launchAndBoot();
  std::vector<bool> got;
  delegate->showPairingApproval("Pen", QXPairingSourceP2P, {}, [&](bool approve) { got.push_back(approve); });
  ASSERT_TRUE(delegate->pairingApprovalMgr()->shownAlert());
  delegate->remoteHostCancelledPairing({});
  EXPECT_EQ(got, (std::vector<bool>{false}));
}

}  // namespace
}  // namespace app::orivane::testing
