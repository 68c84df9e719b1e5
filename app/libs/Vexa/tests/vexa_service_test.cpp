/*
 * Feeds raw messages into a server and a client end of the service over recording links and checks
 * what each end stores, forwards or sends. The links deliver on the calling thread, so parsed
 * values can be checked straight after a receive, while the init handler waits on a manual main
 * queue until it is drained. Only the server link is connected in the set-up, which leaves the
 * client's connect, and the init it sends, to the test that needs it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "app/libs/Vexa/qx_vexa_service.h"
#include "app/libs/Vexa/tests/vexa_test_tree.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"

namespace app::vexa {
namespace {

using peer_service_testing::RecordingLink;

class RecordingObserver final : public QXVexaServiceObserver {
 public:
  // Keeps the arguments in the order received, direction before alignment, so that swapped values
  // show up as a failure.
  void didReceiveMoveVexaScreenInDirection(std::uint64_t direction, std::uint64_t alignment) override {
    moves.emplace_back(direction, alignment);
  }
  void didReceiveDisplaySystemPreferences() override { ++preferences; }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> moves;
  int preferences = 0;
};

class VexaServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree = testing::makeTree(queue, log.sink());
    auto deps = testing::serviceDependencies(queue, log.sink(), tree);
    // The screen the client end reports. Its values differ from the service's fallbacks, a refresh
    // of 60 and a zero physical size, so a field lost on the way would be noticed.
    deps.clientScreen = [] { return QXVexaClientScreen{{1366, 1024}, 2, 120, {262, 197}}; };
    server = QXVexaService::serverServiceWithChannel<QXVexaService>(serverLink.channel(), deps);
    client = QXVexaService::clientServiceWithChannel<QXVexaService>(clientLink.channel(), deps);
    server->addObserver(observer);
    server->setDidInitHandler([this] {
      ++handlerRuns;
      // Once false it stays false, so a single run off the main thread is enough to fail the check
      // at the end.
      handlerOnMain = handlerOnMain && queue->isMainThread();
    });
    serverLink.connect();
  }
  void TearDown() override {
    // The tree goes first and the queue is drained after it, so work still posted at that point
    // runs while the fixture's members exist.
    tree.reset();
    queue->drain();
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  framework::foundation::testing::LogRecorder log;
  std::shared_ptr<app::runtime_system::TRGlobal> tree;
  RecordingLink serverLink{QXChannelVexa};
  RecordingLink clientLink{QXChannelVexa};
  std::shared_ptr<QXVexaService> server;
  std::shared_ptr<QXVexaService> client;
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  int handlerRuns = 0;
  bool handlerOnMain = true;
};

// All rows go to the same server, so each also shows that an init replaces every value of the one
// before: the array payload follows a 1024 x 768 row, yet must leave a zero size, a zero scale and
// a refresh of 60.
TEST_F(VexaServiceTest, InitValuesAsTheServiceTakesThem) {
  struct Case {
    const char* payload;
    CGSize size;
    double scale;
    double refresh;
    CGSize physical;
  } cases[] = {
      {R"({"size":"{1366, 1024}","scale":2,"refresh":120,"physical_size":"{200, 150}"})", {1366, 1024}, 2, 120, {200, 150}},
      // No refresh reads 60; no physical size reads zero.
      {R"({"size":"{1366, 1024}","scale":2})", {1366, 1024}, 2, 60, {}},
      // Single precision, as the sender's doubles are read.
      {R"({"size":"{1024, 768}","scale":2.1,"refresh":59.94})", {1024, 768}, static_cast<double>(2.1f),
       static_cast<double>(59.94f), {}},
      // Not an object, or no JSON at all: nothing to read.
      {R"(["{1366, 1024}",2])", {}, 0, 60, {}},
      {"not json", {}, 0, 60, {}},
      // Sizes that are not two finite non-negative numbers read as zero.
      {R"({"size":"{nan, 5}","scale":2,"physical_size":"{-3, 2}"})", {}, 2, 60, {}},
      {R"({"size":"{-3, 2}","scale":2})", {}, 2, 60, {}},
      {R"({"size":"{inf, 2}","scale":2})", {}, 2, 60, {}},
      // Numbers beyond single precision, or of the wrong kind, count as absent.
      {R"({"size":"{10, 10}","scale":1e39,"refresh":1e39})", {10, 10}, 0, 60, {}},
      {R"({"size":"{10, 10}","scale":"2","refresh":true})", {10, 10}, 0, 60, {}},
      {R"({"size":17,"scale":2})", {}, 2, 60, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // No drain here: the values and didInit have to be in place when receive returns, even for a
    // payload that could not be read.
    serverLink.receive(kQXVexaInitMessage, c.payload);
    EXPECT_EQ(server->clientScreenSize(), c.size);
    EXPECT_EQ(server->clientScreenScale(), c.scale);
    EXPECT_EQ(server->clientScreenRefresh(), c.refresh);
    EXPECT_EQ(server->clientScreenPhysicalDimensions(), c.physical);
    EXPECT_TRUE(server->didInit());
  }
  // Every init ran the handler once, on the main queue only.
  EXPECT_EQ(handlerRuns, 0);
  queue->drain();
  // Eleven rows, eleven runs: a malformed init counts as an init too, and several inits waiting on
  // the queue are not merged into one.
  EXPECT_EQ(handlerRuns, static_cast<int>(std::size(cases)));
  EXPECT_TRUE(handlerOnMain);
  // Matches the second row alone, the one with just a size and a scale. The keys are logged in
  // alphabetical order, so scale comes first although the payload has size first.
  EXPECT_EQ(log.count(R"(initDict: {"scale":2,"size":"{1366, 1024}"})"), 1u);
}

TEST_F(VexaServiceTest, DidInitFollowsTheConnectionInTheStateTreeWhileTheValuesStay) {
  EXPECT_FALSE(server->didInit());
  // Received on another thread, as a network thread would do it; the join makes the results
  // visible before they are read here.
  std::thread receiver([&] { serverLink.receive(kQXVexaInitMessage, R"({"size":"{1366, 1024}","scale":2})"); });
  receiver.join();
  EXPECT_TRUE(server->didInit());
  EXPECT_TRUE(tree->vexa()->serviceDidInit());
  serverLink.disconnect();
  EXPECT_FALSE(server->didInit());
  EXPECT_FALSE(tree->vexa()->serviceDidInit());
  // The last known screen is still readable after a disconnect, so a caller has to ask didInit()
  // whether the values belong to a live connection.
  EXPECT_EQ(server->clientScreenSize(), (CGSize{1366, 1024}));
  EXPECT_EQ(server->clientScreenScale(), 2);
}

TEST_F(VexaServiceTest, MoveAndPreferenceRequestsReachTheObservers) {
  struct Case {
    std::uint8_t type;
    const char* payload;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> moves;
    int preferences;
  } cases[] = {
      {kQXVexaMoveMessage, R"({"direction":1,"alignment":2})", {{1, 2}}, 0},
      {kQXVexaMoveMessage, R"({"alignment":2,"direction":0})", {{0, 2}}, 0},
      // A move needs both keys, as unsigned numbers.
      {kQXVexaMoveMessage, R"({"direction":1})", {}, 0},
      {kQXVexaMoveMessage, R"({"alignment":2})", {}, 0},
      {kQXVexaMoveMessage, R"({"direction":-1,"alignment":2})", {}, 0},
      {kQXVexaMoveMessage, R"({"direction":"1","alignment":2})", {}, 0},
      {kQXVexaMoveMessage, "[1,2]", {}, 0},
      {kQXVexaDisplayPreferencesMessage, "\x01", {}, 1},
      // Other types are dropped without a word.
      {2, R"({"direction":1,"alignment":2})", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // The observer and the log outlive each row, so both are emptied first; otherwise a dropped
    // message would still show the previous row's move.
    observer->moves.clear();
    observer->preferences = 0;
    log.clear();
    serverLink.receive(c.type, c.payload);
    EXPECT_EQ(observer->moves, c.moves);
    EXPECT_EQ(observer->preferences, c.preferences);
    EXPECT_TRUE(log.lines().empty());
  }
  // Only an init message counts as an init; the moves and preference requests above leave the flag
  // false.
  EXPECT_FALSE(server->didInit());
  // Removal goes by the raw pointer, while the fixture's shared pointer keeps the observer alive
  // to be inspected afterwards.
  server->removeObserver(observer.get());
  serverLink.receive(kQXVexaMoveMessage, R"({"direction":1,"alignment":2})");
  EXPECT_TRUE(observer->moves.empty());
}

TEST_F(VexaServiceTest, TheClientSendsItsScreenOnConnectAndTheServerTakesIt) {
  clientLink.connect();
  auto sent = clientLink.takeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, kQXVexaInitMessage);
  const auto json = sent[0].json();
  ASSERT_TRUE(json && json->as_object());
  EXPECT_EQ(*json->as_object()->at("size").as_string(), "{1366, 1024}");
  EXPECT_EQ(*json->as_object()->at("physical_size").as_string(), "{262, 197}");
  // The recorded payload is carried over by hand, as the two links are not joined. This shows that
  // the server can read what the client writes, not just the hand-written payloads of the other
  // tests.
  serverLink.receive(sent[0].type, sent[0].payload);
  EXPECT_EQ(server->clientScreenSize(), (CGSize{1366, 1024}));
  EXPECT_EQ(server->clientScreenScale(), 2);
  EXPECT_EQ(server->clientScreenRefresh(), 120);
  EXPECT_EQ(server->clientScreenPhysicalDimensions(), (CGSize{262, 197}));
  // The client answers from its own screen, although it received no init.
  EXPECT_EQ(client->clientScreenSize(), (CGSize{1366, 1024}));

  client->sendMoveVexaScreenInDirection(1, 2);
  client->sendDisplaySystemPreferences();
  sent = clientLink.takeSent();
  ASSERT_EQ(sent.size(), 2u);
  // The keys leave in alphabetical order whatever the order of the arguments, which makes the
  // comparison with exact text stable.
  EXPECT_EQ(sent[0].payload, R"({"alignment":2,"direction":1})");
  EXPECT_EQ(sent[1].type, kQXVexaDisplayPreferencesMessage);
  EXPECT_EQ(sent[1].payload.size(), 1u);
  // A send code other than zero stands for a failed send, which must leave exactly one error line.
  clientLink.setSendCode(1);
  log.clear();
  client->sendMoveVexaScreenInDirection(0, 2);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, framework::foundation::QXLogLevel::Error);
  EXPECT_TRUE(log.messages()[0].starts_with("Failed to send: "));
}

}  // namespace
}  // namespace app::vexa
