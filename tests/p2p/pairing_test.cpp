// The pairing-approval exchange of a coordinator connection against a recording platform
// connection and a recording host: the server's paired, approved, denied and unanswered flows,
// the limits on its prompt (repeated and concurrent requests), the client's steps, and the first
// messages that end a pairing.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "p2p_harness.h"

namespace p2p_tests {
namespace {

using framework::networking::p2p::ESCoordinatorMessageType;
using framework::networking::p2p::ESPairingPrompts;
using platform::network::NetworkError;
using platform::network::Received;
using Role = ESConfig::SocketRole;
using State = ESPeerConnection::State;
using Type = ESCoordinatorMessageType;

// The approval test compares the recorded approvePeer call with this whole text, so the server
// must hand the peer's JSON on unchanged. Client also uses it as its own record, which makes it
// the body of the request a client sends.
constexpr std::string_view kRequest = R"({"peer_id":"tablet-1","name":"Tablet","last_seen":5})";
// The name in this record comes back as the body of the waiting notice and of the denial, so a
// change here must be made in the expected strings as well.
constexpr const char* kOurs = R"({"peer_id":"mac-1","name":"Studio Mac","last_seen":1})";

// What the server connections of one launch share: the clock, the prompts' line, the denied ids.
struct Launch {
  // The clock has to stay declared before the prompts: members are initialised in declaration
  // order, and the next initialiser reads this one.
  std::shared_ptr<platform::dispatch::ManualDispatchClock> clock = std::make_shared<platform::dispatch::ManualDispatchClock>();
  std::shared_ptr<ESPairingPrompts> prompts = std::make_shared<ESPairingPrompts>(clock);
  std::shared_ptr<framework::networking::p2p::ESDeniedPeers> denied = std::make_shared<framework::networking::p2p::ESDeniedPeers>();
};

// Puts the id into the JSON as it stands, so an id with a quote or a backslash would break the
// text. For "tablet-1" the result equals kRequest.
std::string requestOf(const std::string& peerId) { return R"({"peer_id":")" + peerId + R"(","name":"Tablet","last_seen":5})"; }

// The server end of one connection, made and brought to ready by its constructor, so a test can
// feed the first message at once. One constructor shares at most the denied ids with an earlier
// connection; the other joins a Launch and shares its prompts and clock too.
struct Server : FakePeer {
  // Passing the denied ids of an earlier server carries over what the user refused, but not that
  // server's prompts. With null the harness's own denied ids stay in place.
  explicit Server(bool paired = false, std::shared_ptr<framework::networking::p2p::ESDeniedPeers> deniedBefore = nullptr) {
    if (deniedBefore) denied = std::move(deniedBefore);
    start(paired);
  }
  // The shared objects and the limit are set before start(), because start() makes the connection
  // and brings it to ready. The limit lets a test keep one prompt open while another connection's
  // wait runs out.
  explicit Server(const Launch& launch, std::chrono::seconds limit = std::chrono::seconds(60)) {
    answerLimit = limit;
    clock = launch.clock;
    prompts = launch.prompts;
    denied = launch.denied;
    start(false);
  }
  // The host's answers are in place before the connection becomes ready, so nothing the connection
  // asks from then on finds them unset.
  void start(bool paired) {
    host->paired = paired;
    host->ourPeerInfo = kOurs;
    make(ESProtocol::tcp, Role::Coordinator);
    ready();
  }
  // Reads the state in a block run on the connection's own queue, so the read does not race with
  // the work that changes it there.
  std::string serverState() {
    std::string text;
    peer->connectionQueue()->sync([&] { text = peer->coordinatorState().summaryText(); });
    return text;
  }
  // The prompt the host delegate got on the main queue.
  std::function<void(bool)> prompt() {
    // The prompt arrives as work on the main queue, so without this drain the host would have
    // nothing to hand over yet. The result is an empty function when no prompt came, which is what
    // the EXPECT_FALSE checks on prompt() rely on.
    main->drain();
    return host->takePairingCompletion();
  }
};

// Compares whole strings: a call recorded with other arguments counts as not made, so a negative
// check proves no more than the absence of that exact text.
bool called(const p2p_fakes::RecordingESHost& host, const std::string& call) {
  for (const auto& made : host.calls()) {
    if (made == call) return true;
  }
  return false;
}

// An entry of sentTypes() is the message type, a space and the body, so the trailing space in
// "pairingApproved " stands before an empty body. One entry in the list proves that no waiting
// notice went out before the approval.
TEST(ServerPairing, APairedPeerIsApprovedWithoutAWaitingNotice) {
  connectivity_fakes::LogCapture log;
  Server server(true);
  server.feed(Type::pairingApprovalRequest, kRequest);
  EXPECT_EQ(server.sentTypes(), std::vector<std::string>{"pairingApproved "});
  EXPECT_EQ(server.serverState(), "Server state: completed");
  EXPECT_EQ(server.peer->state(), State::readyWith(State::Ready::peerApproved));
  EXPECT_EQ(linesWith(log, " peerId already approved, informing peer"), 1u);
  EXPECT_EQ(linesWith(log, " Checking pairing approval for peer `Tablet`, peerId: tablet-1"), 1u);
  EXPECT_FALSE(server.prompt());
}

TEST(ServerPairing, AnUnpairedPeerWaitsForTheUsersYesAndIsRecordedWithItsOwnJson) {
  Server server;
  server.feed(Type::pairingApprovalRequest, kRequest);
  EXPECT_EQ(server.sentTypes(), std::vector<std::string>{"pairingApprovalWaitingForUserInteraction Studio Mac"});
  auto answer = server.prompt();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(called(*server.host, "showPairingApproval Tablet 2"));
  // The owner hears nothing while the user decides, since the connection is not resolved until the
  // answer is in.
  EXPECT_TRUE(server.delegate->events().empty());
  answer(true);
  // The answer is carried out on the connection's queue, not within the call, so the checks have
  // to wait for that work to finish.
  server.settle();
  EXPECT_TRUE(called(*server.host, "approvePeer " + std::string(kRequest)));
  EXPECT_EQ(server.sentTypes(), (std::vector<std::string>{"pairingApprovalWaitingForUserInteraction Studio Mac", "pairingApproved "}));
  EXPECT_EQ(server.peer->state(), State::readyWith(State::Ready::peerApproved));
}

// Runs once with a working connection and once with a broken one. Closing and remembering the
// refusal must not depend on the denial getting through, so both rounds expect the same results.
TEST(ServerPairing, ANoDeniesClosesAndIsRememberedUntilTheNextLaunch) {
  for (bool sendFails : {false, true}) {
    SCOPED_TRACE(sendFails);
    Server server;
    server.feed(Type::pairingApprovalRequest, kRequest);
    // Set after the waiting notice has gone out, so it is the denial that meets the error. The
    // failed send is still recorded, which is why two entries are expected in both rounds.
    if (sendFails) server.connection->setSendError(NetworkError::fromErrno(EPIPE));
    server.prompt()(false);
    server.settle();
    const auto sent = server.sentTypes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], "pairingApprovalDenied Studio Mac");
    EXPECT_EQ(server.connection->cancels(), 1);
    EXPECT_FALSE(called(*server.host, "approvePeer " + std::string(kRequest)));
    EXPECT_TRUE(server.denied->isDenied("tablet-1"));

    // The same peer again: refused without asking.
    Server again(false, server.denied);
    again.feed(Type::pairingApprovalRequest, kRequest);
    EXPECT_EQ(again.sentTypes(), std::vector<std::string>{"pairingApprovalDenied Studio Mac"});
    EXPECT_FALSE(again.prompt());
    EXPECT_EQ(again.connection->cancels(), 1);
  }
}

// The limit is reached at exactly 60000 ms: after 59999 ms the waiting notice is still the sole
// message, and one more millisecond brings the denial and the close.
TEST(ServerPairing, NoAnswerWithinSixtySecondsIsANoAndALateYesChangesNothing) {
  Server server;
  server.feed(Type::pairingApprovalRequest, kRequest);
  auto answer = server.prompt();
  server.tick(std::chrono::milliseconds(59999));
  EXPECT_EQ(server.sentTypes().size(), 1u);
  server.tick(std::chrono::milliseconds(1));
  EXPECT_EQ(server.sentTypes().back(), "pairingApprovalDenied Studio Mac");
  EXPECT_EQ(server.connection->cancels(), 1);
  EXPECT_FALSE(server.denied->isDenied("tablet-1"));  // the user never said no
  // The host can still hold the completion after the time ran out. Calling it then must neither
  // record the peer nor send a third message.
  answer(true);
  server.settle();
  EXPECT_FALSE(called(*server.host, "approvePeer " + std::string(kRequest)));
  EXPECT_EQ(server.sentTypes().size(), 2u);
}

constexpr const char* kWaitingNotice = "pairingApprovalWaitingForUserInteraction Studio Mac";
constexpr const char* kDenial = "pairingApprovalDenied Studio Mac";

// The minute of rest counts from the end of the prompt, not from its start. The prompt opens at 0
// ms and ends unanswered at 60000 ms; requests at 0, 60000 and 119999 ms are refused, and the one
// at 120000 ms is asked.
TEST(ServerPairing, APeerIsAskedAgainOnlyAMinuteAfterItsLastPromptEnded) {
  connectivity_fakes::LogCapture log;
  Launch launch;
  const std::string request = requestOf("tablet-1");
  Server first(launch);
  first.feed(Type::pairingApprovalRequest, request);
  ASSERT_TRUE(first.prompt());

  // Refused unasked: while its prompt shows, then for a minute after it ended unanswered.
  struct Case {
    const char* name;
    // How far the clock moves before this case's request, counted from the previous case and not
    // from the start of the test.
    std::chrono::milliseconds before;
    std::string_view why;
  };
  // The order of the rows matters because their times add up: 0, then 60000, then 60000 + 59999 =
  // 119999 ms.
  const Case refused[] = {
      {"while its prompt shows", std::chrono::milliseconds(0), "a prompt about it shows or waits"},
      {"at once after it went unanswered", std::chrono::milliseconds(60000), "asked less than 60 s ago"},
      {"just under a minute later", std::chrono::milliseconds(59999), "asked less than 60 s ago"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // This connection runs on the launch's clock, so the tick moves time for its open prompt and
    // for the rest period alike.
    first.tick(c.before);
    const std::string line = " peerId tablet-1 not asked now: " + std::string(c.why) + ", refusing";
    // Two of the cases log the same line within one capture, so the check below looks for one more
    // than before instead of a fixed count.
    const auto before = linesWith(log, line);
    // A second connection from the same peer id. It is refused and closed by itself, while the
    // first one's prompt goes on until its own limit.
    Server again(launch);
    again.feed(Type::pairingApprovalRequest, request);
    EXPECT_EQ(again.sentTypes(), std::vector<std::string>{kDenial});
    EXPECT_FALSE(again.prompt());
    EXPECT_EQ(again.connection->cancels(), 1);
    EXPECT_EQ(linesWith(log, line), before + 1);
  }
  EXPECT_EQ(first.sentTypes().back(), kDenial);  // its own minute ran out
  EXPECT_FALSE(launch.denied->isDenied("tablet-1"));

  // Brings the time to 120000 ms, a full minute after the prompt ended, where the peer may be
  // asked again.
  first.tick(std::chrono::milliseconds(1));
  Server later(launch);
  later.feed(Type::pairingApprovalRequest, request);
  EXPECT_EQ(later.sentTypes(), std::vector<std::string>{kWaitingNotice});
  EXPECT_TRUE(later.prompt());
}

// Makes one server to show its prompt, kWaiting to stand in line and one more that finds the line
// full. The later steps use servers 1 to 3 by index, so kWaiting must be at least 2.
TEST(ServerPairing, OnePromptShowsAtATimeAndAFewWaitTheirTurn) {
  Launch launch;
  std::vector<std::unique_ptr<Server>> servers;
  for (int i = 0; i < 2 + static_cast<int>(ESPairingPrompts::kWaiting); ++i) {
    servers.push_back(std::make_unique<Server>(launch));
    servers.back()->feed(Type::pairingApprovalRequest, requestOf("tablet-" + std::to_string(i)));
  }
  // Counts the recorded calls instead of using prompt(), so looking does not take the completion
  // away from the host.
  auto shown = [&](std::size_t i) {
    const auto calls = servers[i]->host->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "showPairingApproval Tablet 2"));
  };
  auto answer = servers[0]->prompt();
  ASSERT_TRUE(answer);
  for (std::size_t i = 1; i <= ESPairingPrompts::kWaiting; ++i) {
    SCOPED_TRACE(i);
    // Drained first, so a prompt wrongly sent to a waiting server would already be recorded when
    // the count is read.
    servers[i]->main->drain();
    EXPECT_EQ(shown(i), 0u);
    EXPECT_EQ(servers[i]->sentTypes(), std::vector<std::string>{kWaitingNotice});
  }
  // The one beyond the line is denied and closed at once. It gets no waiting notice, because no
  // turn would ever come for it.
  auto& beyond = *servers.back();
  EXPECT_EQ(beyond.sentTypes(), std::vector<std::string>{kDenial});
  EXPECT_EQ(beyond.connection->cancels(), 1);

  // An answer gives the next its turn; so does the end of a connection whose prompt shows.
  answer(true);
  // Settled in this order because the turn passes from one connection to the next: the answer is
  // worked off on the first server's queue, and after that the second can be asked.
  servers[0]->settle();
  servers[1]->settle();
  EXPECT_TRUE(servers[1]->prompt());
  // Destroyed with its prompt still unanswered. Its place in line has to be freed by that, or
  // server 2 would wait for good.
  servers[1].reset();
  servers[2]->settle();
  EXPECT_TRUE(servers[2]->prompt());
  servers[3]->main->drain();
  // Two turns have passed on by now, yet server 3 must still wait, since the prompt of server 2 is
  // open.
  EXPECT_EQ(shown(3), 0u);
}

TEST(ServerPairing, APeerWhoseWaitRanOutInLineIsToldNoAndMayAskAgainAtOnce) {
  Launch launch;
  // The longer limit keeps this prompt open when the clock moves 60 s below, so the other peer
  // stays in line for its whole wait.
  Server showing(launch, std::chrono::seconds(120));
  showing.feed(Type::pairingApprovalRequest, requestOf("tablet-a"));
  ASSERT_TRUE(showing.prompt());
  Server waiting(launch);
  waiting.feed(Type::pairingApprovalRequest, requestOf("tablet-b"));
  // Its minute counts from its request, also while it waits its turn.
  launch.clock->advance(std::chrono::seconds(60));
  waiting.settle();
  EXPECT_EQ(waiting.sentTypes(), (std::vector<std::string>{kWaitingNotice, kDenial}));
  EXPECT_FALSE(waiting.prompt());
  EXPECT_FALSE(launch.denied->isDenied("tablet-b"));
  // Never asked, so not held back: it waits its turn again.
  Server again(launch);
  // The rest period applies to peers whose prompt was shown. This one's never was, so it gets the
  // waiting notice again and not a refusal, behind the prompt that is still open at 60 of its 120
  // s.
  again.feed(Type::pairingApprovalRequest, requestOf("tablet-b"));
  EXPECT_EQ(again.sentTypes(), std::vector<std::string>{kWaitingNotice});
  showing.prompt();  // nothing new for the one showing
  EXPECT_EQ(showing.sentTypes(), std::vector<std::string>{kWaitingNotice});
}

// Whether the requester leaves, its connection breaks or its time runs out, the open prompt has to
// be taken down and the turn passed on. A prompt left open would ask the user about a request that
// can no longer be answered.
TEST(ServerPairing, APromptWhoseRequesterLeftOrRanOutIsClosedAndTheNextIsAsked) {
  struct Case {
    const char* label;
    // Returns nothing, because ASSERT_TRUE needs a void function. A failed assertion ends this
    // function but not the test that called it.
    std::function<void(Server&, Launch&)> end;
    std::string line;
  } cases[] = {
      {"the peer ended its stream",
       [](Server& s, Launch&) {
         Received end;
         end.isComplete = true;
         ASSERT_TRUE(s.connection->answerReceive(end));
       },
       " The peer left while awaiting the user's pairing answer"},
      {"the connection broke",
       [](Server& s, Launch&) { ASSERT_TRUE(s.connection->answerReceive(Received::failure(NetworkError::fromErrno(ECONNRESET)))); },
       " The peer left while awaiting the user's pairing answer"},
      {"its minute ran out", [](Server&, Launch& l) { l.clock->advance(std::chrono::seconds(60)); },
       " No pairing answer from the user within 60 s, denying"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each case, so the expected count of 1 is not mixed with lines of the case
    // before.
    connectivity_fakes::LogCapture log;
    Launch launch;
    Server first(launch, std::chrono::seconds(60));
    first.feed(Type::pairingApprovalRequest, requestOf("tablet-a"));
    ASSERT_TRUE(first.prompt());
    EXPECT_TRUE(called(*first.host, "requester peer id tablet-a"));
    // Twice the limit of the first: in the third case the shared clock moves 60 s, which ends the
    // first request but must leave this one in line.
    Server second(launch, std::chrono::seconds(120));
    second.feed(Type::pairingApprovalRequest, requestOf("tablet-b"));
    EXPECT_FALSE(second.prompt());

    c.end(first, launch);
    first.settle();
    EXPECT_EQ(linesWith(log, c.line), 1u);
    EXPECT_EQ(first.connection->cancels(), 1);
    // The host is told on the main queue, so the closing call is not recorded until that queue has
    // been drained.
    first.main->drain();
    EXPECT_TRUE(called(*first.host, "pairingRequesterLeft Tablet tablet-a"));
    EXPECT_EQ(linesWith(log, " Closing the pairing prompt of peerId tablet-a: its request ended unanswered"), 1u);
    // The next in line is asked at once, not a minute later.
    second.settle();
    EXPECT_TRUE(second.prompt());
    EXPECT_TRUE(called(*second.host, "requester peer id tablet-b"));
  }
}

// While the user decides, a receive stays open to notice the peer leaving, and it is still open
// after the yes. What it then reads is the session's first data. It must reach the receive loop
// once, whether it arrives before the loop asks (kept until then) or after (passed on).
TEST(ServerPairing, AnAnsweredPromptIsNotClosedAndWhatTheWatchReadGoesToTheReceiveLoop) {
  for (const bool loopFirst : {false, true}) {
    SCOPED_TRACE(loopFirst ? "the loop asks first" : "the bytes come first");
    Server server;
    server.feed(Type::pairingApprovalRequest, kRequest);
    auto answer = server.prompt();
    ASSERT_TRUE(answer);
    answer(true);
    server.settle();
    ASSERT_EQ(server.peer->state(), State::readyWith(State::Ready::peerApproved));
    server.main->drain();
    EXPECT_FALSE(called(*server.host, "pairingRequesterLeft Tablet tablet-1"));

    // The completion may run on another thread than the test's, so the list is guarded on both
    // sides.
    std::mutex lock;
    std::vector<std::string> got;
    server.peer->setRecvCompletion([&](std::expected<std::vector<std::uint8_t>, ESPeerConnectionError> chunk) {
      std::lock_guard guard(lock);
      got.push_back(chunk ? std::string(chunk->begin(), chunk->end()) : "error " + chunk.error().text());
    });
    // Answers the receive that the wait for the user left open. It can therefore run before
    // receivePartial() has been called.
    const auto session = [&] {
      ASSERT_TRUE(server.connection->answerReceive(
          Received::bytes(bytes("session"), true, framework::networking::p2p::contentContext(Type::rawBytesPassthrough).framerMetadata)));
      server.settle();
    };
    if (!loopFirst) session();
    server.peer->receivePartial();
    server.settle();
    if (loopFirst) session();
    std::lock_guard guard(lock);
    EXPECT_EQ(got, std::vector<std::string>{"session"});
    EXPECT_TRUE(server.connection->receivePending());  // the loop goes on
  }
}

// Sixteen threads ask at once, each for its own peer id. Each one admitted waits for its turn,
// then frees its place, so the line keeps moving while others still join it.
TEST(ServerPairing, ThePromptsLineHoldsAcrossThreads) {
  // Requests and releases from the connection queues of many peers at once.
  auto clock = std::make_shared<platform::dispatch::ManualDispatchClock>();
  auto prompts = std::make_shared<ESPairingPrompts>(clock);
  std::atomic<int> showing{0};
  std::atomic<int> most{0};
  std::atomic<int> turns{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      std::unique_ptr<ESPairingPrompts::Place> place;
      // Atomic because the callback may run on another thread than the one that waits for it
      // below.
      std::atomic<bool> mine{false};
      auto got = prompts->request("tablet-" + std::to_string(i), [&] {
        const int now = ++showing;
        // Raises the maximum without a lock. When another thread changed the value first, the
        // failed exchange loads the new one into seen and the loop compares again. Two prompts at
        // once would make now 2, and most would keep that 2 for the final check.
        for (int seen = most.load(); seen < now && !most.compare_exchange_weak(seen, now);) {
        }
        ++turns;
        // Has to stay the last step of the callback: the waiting thread goes on as soon as it sees
        // this, and its locals, which the callback refers to, may then go away.
        mine = true;
      });
      if (!got) {
        ++refused;
        return;
      }
      place = std::move(*got);
      while (!mine) std::this_thread::yield();
      // Lowered before the place is freed. The other way round, the next callback could count
      // itself while this one still counts, and the test would see 2 without two prompts having
      // shown.
      --showing;
      place.reset();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(turns.load() + refused.load(), 16);
  // A request is refused when the line is full, so at least the one showing and kWaiting others
  // were admitted. More can get in when places are freed early, so the exact number depends on the
  // threads' timing.
  EXPECT_GE(turns.load(), 1 + static_cast<int>(ESPairingPrompts::kWaiting));
}

TEST(ServerPairing, WithoutOurOwnRecordTheNameIsUnknown) {
  Server server;
  // Removed after the connection is ready, which works because the name is looked up when the
  // request arrives.
  server.host->ourPeerInfo.reset();
  server.feed(Type::pairingApprovalRequest, kRequest);
  EXPECT_EQ(server.sentTypes(), std::vector<std::string>{"pairingApprovalWaitingForUserInteraction Unknown"});
}

// Two opposite answers race for the same completion. Either may win, so the test fixes the number
// of messages, the waiting notice and one answer, and accepts both outcomes.
TEST(ServerPairing, AnswersFromForeignThreadsAreSerialisedOntoTheConnectionQueue) {
  Server server;
  server.feed(Type::pairingApprovalRequest, kRequest);
  auto answer = server.prompt();
  std::thread first([&] { answer(true); });
  std::thread second([&] { answer(false); });
  first.join();
  second.join();
  server.settle();
  // Whichever came first settled it; the other was ignored.
  const auto sent = server.sentTypes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1] == "pairingApproved " || sent[1] == "pairingApprovalDenied Studio Mac");
}

// Each of these ends the same way: one log line with the reason, one cancel, nothing sent to the
// peer and no event for the owner.
TEST(ServerPairing, UnexpectedFirstMessagesEndThePairing) {
  struct Case {
    const char* name;
    std::function<Received()> received;
    std::string line;
  };
  // Builds the message when the case runs, not when the table is filled. The body is held as a
  // view, which is fine for the string literals passed here but would dangle for a temporary
  // string.
  auto framed = [](Type type, std::string_view body) {
    return [type, body] { return Received::bytes(bytes(body), true, framework::networking::p2p::contentContext(type).framerMetadata); };
  };
  const Case cases[] = {
      {"approved first", framed(Type::pairingApproved, ""), " Unexpected msg type `pairingApproved` when expecting `pairingApprovalRequest`"},
      {"raw bytes first", framed(Type::rawBytesPassthrough, "x"),
       " Unexpected msg type `rawBytesPassthrough` when expecting `pairingApprovalRequest`"},
      {"invalid", framed(Type::invalid, ""), " Unexpected msg type `invalid` when expecting `pairingApprovalRequest`"},
      {"no framer message", [] { return Received::bytes(bytes("x"), true); }, " Failed to extract coordinator msg type from metadata."},
      {"receive error", [] { return Received::failure(NetworkError::fromErrno(ECONNRESET)); },
       " Bailing pairing approval due to error: POSIXErrorCode(rawValue: 104): Connection reset by peer"},
      {"end of stream", [] { Received end; end.isComplete = true; return end; }, " Mutating to pairing failed."},
      {"not JSON", framed(Type::pairingApprovalRequest, "{"), " Failed obtain peer info struct from json data"},
      {"not UTF-8", framed(Type::pairingApprovalRequest, "\xff"), " Failed to convert peer info data to JSON string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connectivity_fakes::LogCapture log;
    Server server;
    ASSERT_TRUE(server.connection->answerReceive(c.received()));
    server.settle();
    EXPECT_EQ(linesWith(log, c.line), 1u);
    EXPECT_EQ(linesWith(log, ". Cancelling connection."), 1u);
    EXPECT_EQ(server.connection->cancels(), 1);
    EXPECT_TRUE(server.sentTypes().empty());
    EXPECT_TRUE(server.delegate->events().empty());
  }
}

// The limit is for the request, not for the user: at 4900 ms the silent connection is open, at
// 5000 ms it is closed.
TEST(ServerPairing, AStrangerWithoutAWholeRequestWithinFiveSecondsIsClosedOnce) {
  connectivity_fakes::LogCapture log;
  Server silent;
  silent.tick(std::chrono::milliseconds(4900));
  EXPECT_EQ(silent.connection->cancels(), 0);
  silent.tick(std::chrono::milliseconds(100));
  EXPECT_EQ(linesWith(log, " No whole pairing request within 5000 ms, closing the connection"), 1u);
  EXPECT_EQ(silent.connection->cancels(), 1);
  EXPECT_EQ(silent.serverState(), "Server state: error(nil)");
  // The closed socket's failed receive adds no second ending.
  EXPECT_EQ(linesWith(log, ". Cancelling connection."), 1u);
  EXPECT_TRUE(silent.sentTypes().empty());

  Server prompt;
  prompt.tick(std::chrono::milliseconds(4000));
  prompt.feed(Type::pairingApprovalRequest, kRequest);
  // Now 9000 ms after the start, well past the five seconds. The request that came at 4000 ms has
  // ended that limit, and the user's own 60 s still run.
  prompt.tick(std::chrono::milliseconds(5000));
  EXPECT_EQ(prompt.connection->cancels(), 0);
  EXPECT_EQ(prompt.sentTypes(), std::vector<std::string>{"pairingApprovalWaitingForUserInteraction Studio Mac"});
}

// When the check itself fails, neither yes nor no is known, so the peer is sent no answer and the
// user is not asked. The pairing ends in the error state with one cancel.
TEST(ServerPairing, AnEnginePanicInThePairedCheckEndsThePairingInsteadOfHangingIt) {
  connectivity_fakes::LogCapture log;
  Server server;
  server.host->pairedCheckPanics = true;
  server.feed(Type::pairingApprovalRequest, kRequest);
  EXPECT_EQ(linesWith(log, " Engine panic while checking whether peerId tablet-1 is paired: Sorvik Core has panicked: is_paired"), 1u);
  EXPECT_EQ(server.serverState(), "Server state: error(nil)");
  EXPECT_EQ(server.connection->cancels(), 1);
  EXPECT_TRUE(server.sentTypes().empty());
  EXPECT_FALSE(server.prompt());
}

TEST(ServerPairing, ThePeersNameAndIdReachTheLogEscaped) {
  connectivity_fakes::LogCapture log;
  Server server;
  // In the raw string the backslashes belong to the JSON, so the parser turns them into a real
  // line break and a real escape character. Those must reach the log as visible text, since a line
  // break in a peer's name or id could pass for a new log entry.
  server.feed(Type::pairingApprovalRequest, R"({"peer_id":"t-1\nINFO forged","name":"Pen\u001b[2J","last_seen":5})");
  EXPECT_EQ(linesWith(log, " Checking pairing approval for peer `Pen\\u{1b}[2J`, peerId: t-1\\nINFO forged"), 1u);
  EXPECT_EQ(linesWith(log, " proceeding with pairing approval alert for host: Pen\\u{1b}[2J"), 1u);
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.message.find_first_of("\n\x1b"), std::string::npos) << line.message;
  }
}

// The client end of a connection. It sends its own record as the request once it is ready, so that
// message is already recorded when the constructor returns.
struct Client : FakePeer {
  Client() {
    host->client = true;
    host->ourPeerInfo = std::string(kRequest);
    make(ESProtocol::tcp, Role::Coordinator);
    ready();
  }
};

// The request goes out unprompted, the waiting notice hands the server's name to the host, and the
// approval, which has an empty body, makes the connection ready.
TEST(ClientPairing, TheClientAsksWaitsAndIsApproved) {
  Client client;
  EXPECT_EQ(client.sentTypes(), std::vector<std::string>{"pairingApprovalRequest " + std::string(kRequest)});
  client.feed(Type::pairingApprovalWaitingForUserInteraction, "Studio Mac");
  EXPECT_TRUE(called(*client.host, "pendingPairingToRemoteHostP2P Studio Mac"));
  client.feed(Type::pairingApproved, "");
  EXPECT_EQ(client.peer->state(), State::readyWith(State::Ready::peerApproved));
}

TEST(ClientPairing, ADenialIsToldOnTheMainQueueAndAnEarlyPassThroughStopsReading) {
  {
    // After a denial the client asks for no further message, so no receive is left open.
    Client client;
    client.feed(Type::pairingApprovalDenied, "");
    client.main->drain();
    EXPECT_TRUE(called(*client.host, "remoteHostDeniedPairing  0"));
    EXPECT_FALSE(client.connection->receivePending());
  }
  {
    Client client;
    // The client stops reading here without cancelling, whereas a server that gets raw bytes as
    // its first message closes the connection.
    client.feed(Type::rawBytesPassthrough, "x");
    EXPECT_FALSE(client.connection->receivePending());
    EXPECT_EQ(client.connection->cancels(), 0);
  }
  {
    connectivity_fakes::LogCapture log;
    Client client;
    // A request is the client's own message, so getting one back means the roles do not fit, and
    // the client cancels.
    client.feed(Type::pairingApprovalRequest, kRequest);
    EXPECT_EQ(linesWith(log, " Unexpected peer info data on client - cancelling pairing"), 1u);
    EXPECT_EQ(client.connection->cancels(), 1);
  }
}

}  // namespace
}  // namespace p2p_tests
