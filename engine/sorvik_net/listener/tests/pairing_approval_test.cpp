// The pairing link: what `approve` makes of what the server manager's side puts on the answer
// channel, and how the request waits for room.
#include "sorvik_net/listener/pairing_approval.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sorvik_net/tests/support/log_capture.h"

namespace sorvik_net::listener {
namespace {

using namespace std::chrono_literals;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;

constexpr std::string_view kApprovalLogTarget = "sorvik_net::listener";

PeerInfo stored_peer_named(std::string name) {
  PeerInfo info;
  info.peer_id = PeerId::new_random();
  info.name = std::move(name);
  info.hash = "hash";
  info.last_seen = 7;
  return info;
}

TEST(PairingApproval, AnswersOnTheAnswerChannelDecideTheOutcome) {
  const PeerInfo other = stored_peer_named("other");
  enum class Queued { ApproveThis, RejectThis, ApproveOther, RejectOther, Request };
  struct Case {
    const char* name;
    std::vector<Queued> queued;
    PairingAnswer expected;
    std::vector<std::string> log_starts;
  };
  const std::vector<Case> cases = {
      {"approved", {Queued::ApproveThis}, PairingAnswer::Approved, {}},
      {"rejected", {Queued::RejectThis}, PairingAnswer::Rejected, {}},
      {"nothing within the wait", {}, PairingAnswer::NoAnswer, {}},
      // Answers left from an earlier request that gave up never serve this one.
      {"late answers first", {Queued::ApproveOther, Queued::RejectOther, Queued::RejectThis}, PairingAnswer::Rejected,
       {"WARN Discarding pairing answer for another peer: Approved(", "WARN Discarding pairing answer for another peer: Rejected("}},
      {"only a late answer", {Queued::ApproveOther}, PairingAnswer::NoAnswer,
       {"WARN Discarding pairing answer for another peer: Approved("}},
      {"a request on the answer channel", {Queued::Request, Queued::ApproveThis}, PairingAnswer::NoAnswer,
       {"WARN Unexpected pairing event while waiting for approval: Request(PeerInfo {"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture logs;
    auto [approval, manager] = PairingApproval::create(150ms);
    const PeerInfo peer = stored_peer_named("tablet");
    for (auto q : c.queued) {
      switch (q) {
        case Queued::ApproveThis: ASSERT_TRUE(manager.answers.try_send(PairingEvent::answer(peer.peer_id, true))); break;
        case Queued::RejectThis: ASSERT_TRUE(manager.answers.try_send(PairingEvent::answer(peer.peer_id, false))); break;
        case Queued::ApproveOther: ASSERT_TRUE(manager.answers.try_send(PairingEvent::answer(other.peer_id, true))); break;
        case Queued::RejectOther: ASSERT_TRUE(manager.answers.try_send(PairingEvent::answer(other.peer_id, false))); break;
        case Queued::Request: ASSERT_TRUE(manager.answers.try_send(PairingEvent{PairingEvent::Request{other}})); break;
      }
    }
    EXPECT_EQ(approval.approve(peer), c.expected);
    auto request = manager.requests.try_recv();
    ASSERT_TRUE(request);
    ASSERT_TRUE(std::holds_alternative<PairingEvent::Request>(request->value));
    EXPECT_EQ(std::get<PairingEvent::Request>(request->value).peer, peer);
    const auto lines = logs.lines(kApprovalLogTarget);
    ASSERT_EQ(lines.size(), c.log_starts.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.log_starts[i])) << lines[i];
  }
}

TEST(PairingApproval, AnAnswerFromAnotherThreadEndsTheWait) {
  auto [approval, manager] = PairingApproval::create(10s);
  const PeerInfo peer = stored_peer_named("tablet");
  std::thread server([&manager = manager] {
    auto request = manager.requests.recv_timeout(5s);
    ASSERT_TRUE(request);
    const auto& asked = std::get<PairingEvent::Request>(request->value).peer;
    // A stale answer first, as a manager that answered a request already given up would.
    ASSERT_TRUE(manager.answers.send(PairingEvent::answer(PeerId::new_random(), false)));
    ASSERT_TRUE(manager.answers.send(PairingEvent::answer(asked.peer_id, true)));
  });
  EXPECT_EQ(approval.approve(peer), PairingAnswer::Approved);
  server.join();
}

TEST(PairingApproval, ClosedChannelsGiveNoAnswer) {
  {
    test::LogCapture logs;
    auto [approval, manager] = PairingApproval::create(10s);
    manager.answers = {};
    EXPECT_EQ(approval.approve(stored_peer_named("tablet")), PairingAnswer::NoAnswer);
    EXPECT_EQ(logs.lines(kApprovalLogTarget), std::vector<std::string>{"ERROR Error awaiting pairing approval, other end is gone"});
  }
  {
    test::LogCapture logs;
    auto [approval, manager] = PairingApproval::create(10s);
    manager.requests = {};
    EXPECT_EQ(approval.approve(stored_peer_named("tablet")), PairingAnswer::NoAnswer);
    EXPECT_EQ(logs.lines(kApprovalLogTarget), std::vector<std::string>{"ERROR Failed to send pairing request"});
  }
}

TEST(PairingApproval, ASixthRequestWaitsForRoomUntilTakenOrStopped) {
  auto [approval, manager] = PairingApproval::create(100ms);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(approval.approve(stored_peer_named("unanswered")), PairingAnswer::NoAnswer);

  std::atomic<bool> stop{false};
  std::atomic<bool> returned{false};
  std::thread asking([&, &approval = approval] {
    EXPECT_EQ(approval.approve(stored_peer_named("sixth"), [&] { return stop.load(); }), PairingAnswer::NoAnswer);
    returned = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(returned.load());
  stop = true;
  asking.join();
  EXPECT_EQ(manager.requests.len(), 5u);

  // Room made by the manager lets the next request through.
  ASSERT_TRUE(manager.requests.try_recv());
  const PeerInfo seventh = stored_peer_named("seventh");
  ASSERT_TRUE(manager.answers.try_send(PairingEvent::answer(seventh.peer_id, true)));
  EXPECT_EQ(approval.approve(seventh), PairingAnswer::Approved);
  EXPECT_EQ(manager.requests.len(), 5u);
}

}  // namespace
}  // namespace sorvik_net::listener
