// The pairing-approval alert on real (offscreen) widgets, over the virtual-clock main queue.
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <map>

#include "app/Orivane/Orivane/tests/app_delegate_fixture.h"

namespace app::orivane::testing {
namespace {

using namespace std::chrono_literals;

using framework::networking::connectivity::QXRemoteHost;

// The manager under test belongs to the fixture, apart from the one inside the delegate, and
// writes its log into `lines`. Each request's answer is filed under a label, not the peer's name,
// so two requests from one tablet can be told apart. A label that is missing from `answers` means
// that the requester was never answered.
class PairingApprovalTest : public AppDelegateTest {
 public:
  // Each requester's answers, by the label it asked under.
  std::map<std::string, std::vector<bool>> answers;
  std::vector<std::string> lines;
  QXPairingApprovalManager manager{[this](framework::foundation::QXLogLevel, std::string_view, int,
                                          const std::string& message) { lines.push_back(message); }};

  void ask(const std::string& name) { askFrom(QXPairingSourceWiFi, name, name); }
  // Wi-Fi requests carry their remote host as the context, as the host's do.
  void askFrom(std::uint64_t source, const std::string& name, const std::string& label) {
    // A peer-to-peer request made through this helper carries an empty context, which leaves the
    // name as the one thing that can link it to a Wi-Fi request.
    std::any context;
    if (source == QXPairingSourceWiFi) context = QXRemoteHost{name, "secret", {}};
    manager.showWithSource(source, name, context, [this, label](bool approve) { answers[label].push_back(approve); });
  }
};

TEST_F(PairingApprovalTest, PeerNamesAreShownAsPlainText) {
  // The name mixes format specifiers with markup. It has to appear literally in both labels, whose
  // plain-text format also keeps Qt from detecting rich text.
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

TEST_F(PairingApprovalTest, EachRequesterIsAnsweredAtMostOnceAndOnlyForItsOwnTablet) {
  using Answers = std::map<std::string, std::vector<bool>>;
  struct Case {
    const char* what;
    std::function<void(PairingApprovalTest&)> act;
    Answers expected;
    bool stillShown = false;
  };
  // The function asks for the shown alert when it runs, not when the table is built, so after a
  // replacement it presses the button of the newer alert.
  const auto allow = [](PairingApprovalTest& t) { press(*t.manager.shownAlert(), 0); };
  const Case cases[] = {
      {"allow", allow, {{"Pen", {true}}}},
      {"deny", [](PairingApprovalTest& t) { press(*t.manager.shownAlert(), 1); }, {{"Pen", {false}}}},
      {"cancelled by the tablet shown",
       [](PairingApprovalTest& t) { t.manager.onCancelledByRemoteHost({"Pen", "", {}}); },
       {{"Pen", {false}}}},
      {"cancelled by another tablet keeps the alert",
       [](PairingApprovalTest& t) { t.manager.onCancelledByRemoteHost({"Other", "", {}}); },
       {},
       true},
      {"60 s answer nobody", [](PairingApprovalTest& t) { t.queue->advance(60s); }, {}},
      {"same source replacement answers nobody for the first",
       [](PairingApprovalTest& t) {
         t.askFrom(QXPairingSourceWiFi, "Pen", "Pen again");
         press(*t.manager.shownAlert(), 0);
       },
       {{"Pen again", {true}}}},
      {"the same tablet over the other path: one allow answers both",
       [allow](PairingApprovalTest& t) {
         t.askFrom(QXPairingSourceP2P, "Pen", "Pen over P2P");
         allow(t);
       },
       {{"Pen", {true}}, {"Pen over P2P", {true}}}},
      {"another tablet over the other path: only the shown one is answered",
       [allow](PairingApprovalTest& t) {
         t.askFrom(QXPairingSourceP2P, "Brush", "Brush");
         allow(t);
       },
       {{"Brush", {true}}}},
      {"an answered alert is no longer in flight",
       [allow](PairingApprovalTest& t) {
         allow(t);
         t.askFrom(QXPairingSourceP2P, "Pen", "Pen over P2P");
         press(*t.manager.shownAlert(), 1);
       },
       {{"Pen", {true}}, {"Pen over P2P", {false}}}},
      {"a second click is ignored",
       [](PairingApprovalTest& t) {
         auto alert = t.manager.shownAlert();
         // The buttons are fetched before the first click, since the manager no longer reports a
         // shown alert after it and the second click could not reach its target otherwise.
         auto* allowButton = alert->window()->findChild<QPushButton*>("button0");
         auto* denyButton = alert->window()->findChild<QPushButton*>("button1");
         allowButton->click();
         denyButton->click();
       },
       {{"Pen", {true}}}},
  };
  for (const auto& c : cases) {
    answers.clear();
    // Each row starts from the same Wi-Fi request from "Pen" and the manager is shared by all
    // rows, so the clean-up at the end of the loop must leave no alert open for the next one.
    ask("Pen");
    c.act(*this);
    EXPECT_EQ(answers, c.expected) << c.what;
    EXPECT_EQ(manager.shownAlert() != nullptr, c.stillShown) << c.what;
    // Whatever happens to the alerts afterwards answers nobody a second time.
    const Answers before = answers;
    // The alert is dismissed, cancelled by its tablet and then left past its 60 s limit. None of
    // this may add an answer, including in the row whose alert is still open at this point.
    if (auto alert = manager.pairingAlert()) alert->dismiss();
    manager.onCancelledByRemoteHost({"Pen", "", {}});
    queue->advance(120s);
    EXPECT_EQ(answers, before) << c.what;
    // `pairingAlert()` still returns the latest alert after it has closed, whereas `shownAlert()`
    // becomes null.
    EXPECT_NE(manager.pairingAlert(), nullptr) << c.what;
  }
}

TEST_F(PairingApprovalTest, APeerToPeerRequesterIsNamedWithItsPeerIdAndOnlyItsOwnLeavingClosesIt) {
  const auto requester = [](const std::string& name, const std::string& peerId) {
    QXRemoteHost remote{name, "", {}};
    remote.infoDictionary.emplace("peer_id", peerId);
    return remote;
  };
  // An identifier longer than eight characters is cut to its first eight plus an ellipsis, so
  // `3f2a91c0d4e5` becomes `3f2a91c0…`. The four characters of `ab12` further down are shown
  // whole.
  manager.showWithSource(QXPairingSourceP2P, "vm", requester("vm", "3f2a91c0d4e5"),
                         [this](bool approve) { answers["vm"].push_back(approve); });
  auto alert = manager.shownAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->window()->findChild<QLabel*>("message")->text().toStdString(), "“vm (3f2a91c0…)” wants to connect");
  EXPECT_EQ(alert->window()->findChild<QLabel*>("informative")->text().toStdString(),
            "Allow “vm (3f2a91c0…)” to connect to this computer?");
  // Another tablet of the same name leaving changes nothing; the requester's own leaving closes it.
  manager.onCancelledByRemoteHost(requester("vm", "77777777"));
  EXPECT_TRUE(manager.shownAlert());
  manager.onCancelledByRemoteHost(requester("vm", "3f2a91c0d4e5"));
  EXPECT_FALSE(manager.shownAlert());
  EXPECT_EQ(answers["vm"], std::vector<bool>{false});

  // A request may come without a completion block, and its alert is shown all the same.
  manager.showWithSource(QXPairingSourceP2P, "pad", requester("pad", "ab12"), nullptr);
  EXPECT_EQ(manager.shownAlert()->window()->findChild<QLabel*>("message")->text().toStdString(), "“pad (ab12)” wants to connect");
}

TEST_F(PairingApprovalTest, MismatchedCancellationIsLoggedWithoutTheSecret) {
  ask("Pen");
  lines.clear();
  // Both the waiting and the cancelling host hold a secret containing the word searched for below,
  // so printing either one would be caught.
  manager.onCancelledByRemoteHost({"Other", "other-secret", {}});
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Device Miss Match:");
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }
  // An unknown source number gets a fixed description instead of failing.
  EXPECT_EQ(QXPairingApprovalManager::pairingApprovalSourceDescription(7), "Unknown pairing approval source type");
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
  // 59 s pass with the alert still open, and one more closes it. Closing by the time limit runs
  // the closed hook but not the completion block, so no button index is reported.
  queue->advance(59s);
  EXPECT_TRUE(alert->isShown());
  queue->advance(1s);
  EXPECT_FALSE(alert->isShown());
  EXPECT_EQ(closedHooks, 1);
  EXPECT_TRUE(indexes.empty());

  // The same alert can be run again after it has closed. An explicit `close()` does call the
  // completion block, with the special closed response, and the hook runs a second time.
  alert->runOverOrivaneWithCompletionBlock([&](std::int64_t index) { indexes.push_back(index); });
  alert->close();
  EXPECT_EQ(indexes, (std::vector<std::int64_t>{QXAlert::kClosedResponse}));
  EXPECT_EQ(closedHooks, 2);
}

TEST_F(PairingApprovalTest, DelegateForwardsBothSourcesToTheManager) {
  launchAndBoot();
  std::vector<bool> got;
  // The context is left empty, so the cancellation below finds no host to compare with. The
  // request stays open and the button still answers it.
  delegate->showPairingApproval("Pen", QXPairingSourceP2P, {}, [&](bool approve) { got.push_back(approve); });
  ASSERT_TRUE(delegate->pairingApprovalMgr()->shownAlert());
  delegate->remoteHostCancelledPairing({});
  EXPECT_TRUE(got.empty());  // a peer-to-peer request has no remote host to match
  press(*delegate->pairingApprovalMgr()->shownAlert(), 0);
  EXPECT_EQ(got, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace app::orivane::testing
