// The pairing link: what a poll for the answer makes of what the server manager's side puts on
// the answer channel, late answers, closed channels, and a request that finds no room.
#include "sorvik_net/listener/pairing_approval.h"

#include <gtest/gtest.h>

#include <thread>

#include "sorvik_net/tests/support/log_capture.h"

namespace sorvik_net::listener {
namespace {

using namespace std::chrono_literals;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;

// Drives both ends of one pairing link by hand: the test asks as the listener would, then plays
// the manager by reading requests and queueing answers. A request travels over one channel and its
// answer returns over another, and the peer id alone ties the two together. Polling reads the
// answer channel and leaves queued requests where they are. Discarded or unexpected events show up
// as log lines, so the tests check the captured log as well as the returned outcome.
constexpr std::string_view kApprovalLogTarget = "sorvik_net::listener";

// The id is random on each call, so two peers given the same name still count as different peers.
// The other fields are fixed filler, which lets a whole peer be compared after its trip through
// the channel.
PeerInfo stored_peer_named(std::string name) {
  PeerInfo info;
  info.peer_id = PeerId::new_random();
  info.name = std::move(name);
  info.hash = "hash";
  info.last_seen = 7;
  return info;
}

// Everything is queued before a single poll, so a case shows how far one poll reads. In "late
// answers first" it passes over two answers for the other peer, logs two warnings and still
// returns Rejected from the third entry.
TEST(PairingApproval, AnswersOnTheAnswerChannelDecideTheOutcome) {
  const PeerInfo other = stored_peer_named("other");
  enum class Queued { ApproveThis, RejectThis, ApproveOther, RejectOther, Request };
  struct Case {
    const char* name;
    std::vector<Queued> queued;
    std::optional<PairingAnswer> expected;  // none: still waiting
    std::vector<std::string> log_starts;
  };
  // In the last case the approval stands behind a stray request and isn't used: the unexpected
  // event itself ends the wait with NoAnswer.
  const std::vector<Case> cases = {
      {"approved", {Queued::ApproveThis}, PairingAnswer::Approved, {}},
      {"rejected", {Queued::RejectThis}, PairingAnswer::Rejected, {}},
      {"nothing yet", {}, std::nullopt, {}},
      // Answers left from an earlier request that gave up never serve this one.
      {"late answers first", {Queued::ApproveOther, Queued::RejectOther, Queued::RejectThis}, PairingAnswer::Rejected,
       {"WARN Discarding pairing answer for another peer: Approved(", "WARN Discarding pairing answer for another peer: Rejected("}},
      {"only a late answer", {Queued::ApproveOther}, std::nullopt, {"WARN Discarding pairing answer for another peer: Approved("}},
      {"a request on the answer channel", {Queued::Request, Queued::ApproveThis}, PairingAnswer::NoAnswer,
       {"WARN Unexpected pairing event while waiting for approval: Request(PeerInfo {"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the line count below covers this case alone.
    test::LogCapture logs;
    auto [approval, manager] = PairingApproval::create(150ms);
    const PeerInfo peer = stored_peer_named("tablet");
    ASSERT_EQ(approval.ask(peer), PairingApproval::Asked::Sent);
    for (auto q : c.queued) {
      switch (q) {
        case Queued::ApproveThis: ASSERT_TRUE(manager.answers.try_send(PairingEvent::answer(peer.peer_id, true))); break;
        case Queued::RejectThis: ASSERT_TRUE(manager.answers.try_send(PairingEvent::answer(peer.peer_id, false))); break;
        case Queued::ApproveOther: ASSERT_TRUE(manager.answers.try_send(PairingEvent::answer(other.peer_id, true))); break;
        case Queued::RejectOther: ASSERT_TRUE(manager.answers.try_send(PairingEvent::answer(other.peer_id, false))); break;
        case Queued::Request: ASSERT_TRUE(manager.answers.try_send(PairingEvent{PairingEvent::Request{other}})); break;
      }
    }
    // An empty optional means the request is still open, which differs from NoAnswer, where the
    // wait is over without a decision.
    EXPECT_EQ(approval.poll_answer(peer.peer_id), c.expected);
    // The request is taken after the poll, which also shows that polling for an answer did not
    // consume it.
    auto request = manager.requests.try_recv();
    ASSERT_TRUE(request);
    ASSERT_TRUE(std::holds_alternative<PairingEvent::Request>(request->value));
    EXPECT_EQ(std::get<PairingEvent::Request>(request->value).peer, peer);
    const auto lines = logs.lines(kApprovalLogTarget);
    // The sizes must match before the loop indexes log_starts by the captured lines. Only the
    // beginnings are compared, as the peer ids are random.
    ASSERT_EQ(lines.size(), c.log_starts.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.log_starts[i])) << lines[i];
  }
}

TEST(PairingApproval, AnAnswerFromAnotherThreadIsFoundByALaterPoll) {
  auto [approval, manager] = PairingApproval::create(10s);
  const PeerInfo peer = stored_peer_named("tablet");
  ASSERT_EQ(approval.ask(peer), PairingApproval::Asked::Sent);
  // The thread uses manager by reference, so it has to be joined before the link goes out of
  // scope. A failed assertion in here just leaves the lambda; the polling loop then runs to its
  // limit and the outcome check fails.
  std::thread server([&manager = manager] {
    auto request = manager.requests.recv_timeout(5s);
    ASSERT_TRUE(request);
    const auto& asked = std::get<PairingEvent::Request>(request->value).peer;
    // A stale answer first, as a manager that answered a request already given up would.
    ASSERT_TRUE(manager.answers.send(PairingEvent::answer(PeerId::new_random(), false)));
    ASSERT_TRUE(manager.answers.send(PairingEvent::answer(asked.peer_id, true)));
  });
  std::optional<PairingAnswer> answer;
  // Bounds the loop, since a poll returns empty both before any answer has come and after
  // discarding just the stale one.
  const auto limit = std::chrono::steady_clock::now() + 5s;
  while (!(answer = approval.poll_answer(peer.peer_id)) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(2ms);
  // A non-fatal check, so a failure still reaches the join; destroying a joinable thread would end
  // the whole test program.
  EXPECT_EQ(answer, PairingAnswer::Approved);
  server.join();
}

TEST(PairingApproval, LateAnswersWhileNothingIsAskedAreDiscarded) {
  test::LogCapture logs;
  auto [approval, manager] = PairingApproval::create(10s);
  const PeerInfo gone = stored_peer_named("gone");
  ASSERT_TRUE(manager.answers.try_send(PairingEvent::answer(gone.peer_id, true)));
  // Must run before the next request for this peer: the old approval carries the same id, so
  // matching by id could not tell it from a new answer.
  approval.discard_late_answers();
  EXPECT_EQ(logs.count_starting(kApprovalLogTarget, "WARN Discarding pairing answer for another peer: Approved("), 1u);
  // The same peer asked again later gets only an answer given after its new request.
  ASSERT_EQ(approval.ask(gone), PairingApproval::Asked::Sent);
  // Had the old approval stayed in the channel, this poll would return Approved for a request
  // nobody has answered.
  EXPECT_EQ(approval.poll_answer(gone.peer_id), std::nullopt);
}

TEST(PairingApproval, ClosedChannelsGiveNoAnswer) {
  {
    test::LogCapture logs;
    auto [approval, manager] = PairingApproval::create(10s);
    const PeerInfo peer = stored_peer_named("tablet");
    ASSERT_EQ(approval.ask(peer), PairingApproval::Asked::Sent);
    // Assigning an empty end drops the manager's sender, which closes the answer channel while the
    // request is still open.
    manager.answers = {};
    EXPECT_EQ(approval.poll_answer(peer.peer_id), PairingAnswer::NoAnswer);
    EXPECT_EQ(logs.lines(kApprovalLogTarget), std::vector<std::string>{"ERROR Error awaiting pairing approval, other end is gone"});
    // With nothing asked a closed channel is no news.
    approval.discard_late_answers();
    // Still the one line from the poll above, so discarding on the closed channel added nothing.
    EXPECT_EQ(logs.lines(kApprovalLogTarget).size(), 1u);
  }
  {
    test::LogCapture logs;
    auto [approval, manager] = PairingApproval::create(10s);
    // Here the receiving end of the requests goes away, so the failure appears when asking and not
    // when polling.
    manager.requests = {};
    EXPECT_EQ(approval.ask(stored_peer_named("tablet")), PairingApproval::Asked::Closed);
    EXPECT_EQ(logs.lines(kApprovalLogTarget), std::vector<std::string>{"ERROR Failed to send pairing request"});
  }
}

TEST(PairingApproval, ASixthRequestIsNotSentUntilTheManagerTakesOne) {
  auto [approval, manager] = PairingApproval::create(100ms);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(approval.ask(stored_peer_named("unanswered")), PairingApproval::Asked::Sent);
  const PeerInfo sixth = stored_peer_named("sixth");
  EXPECT_EQ(approval.ask(sixth), PairingApproval::Asked::Full);
  // The refused request left no trace in the channel: five before, five after.
  EXPECT_EQ(manager.requests.len(), 5u);

  // Room made by the manager lets the next request through.
  ASSERT_TRUE(manager.requests.try_recv());
  // One request was taken, leaving four, so the same peer now fits as the fifth.
  EXPECT_EQ(approval.ask(sixth), PairingApproval::Asked::Sent);
  ASSERT_TRUE(manager.answers.try_send(PairingEvent::answer(sixth.peer_id, true)));
  // Answers need not follow the order of the requests: four older ones are still queued unanswered
  // when the sixth peer is approved.
  EXPECT_EQ(approval.poll_answer(sixth.peer_id), PairingAnswer::Approved);
  EXPECT_EQ(manager.requests.len(), 5u);
}

}  // namespace
}  // namespace sorvik_net::listener
