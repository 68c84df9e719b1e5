/*
 * Drives the session runtime router against a scripted engine, with no real connection. A test
 * makes receivers, starts the router on them and scripts steps, which the stream, datagram and
 * lost-message threads take and turn into handler calls or log lines. As those threads run on
 * their own, the router tests wait for a delivery, a log line or a receiver's release before they
 * check a result. Receivers whose threads still run have to be ended before a test returns,
 * because those threads use the test's own engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "connectivity_fakes.h"
#include "sorvik_utils/log.h"
#include "framework/Networking/Connectivity/qx_channel.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "framework/Networking/Connectivity/qx_session_runtime_router.h"
#include "sorvik_utils/thread.h"

namespace qx_session_runtime_router_test {

using namespace framework::networking::connectivity;
using connectivity_fakes::FakeEngine;
using connectivity_fakes::FakeMessage;
using connectivity_fakes::LogCapture;
using connectivity_fakes::Step;
using connectivity_fakes::text_of;
using platform::foundation::PlistValue;

struct Delivery {
  std::string kind;  // "stream", "dgram", "lost"
  std::uint8_t channel, type;
  std::vector<std::string> items;  // payloads, or "id/type/channel" of loss dictionaries
  std::string thread;
  bool operator==(const Delivery&) const = default;
};

// Gives "42/5/10" for message 42 of type 5 on channel 10, the form the expected lists use.
std::string loss_text(const QXLossReport& report) {
  auto number = [&](const char* key) { return std::to_string(*report.at(key).get<std::int64_t>()); };
  return number("msg_id") + "/" + number("msg_type") + "/" + number("channel");
}

// Its callbacks run on the router's receiver threads while the test reads on its own, so the list
// is touched only under the lock. The thread name is taken inside the callback, which lets a test
// tell which thread delivered.
class RecordingHandler : public QXSessionRuntimeStreamHandler, public QXSessionRuntimeDatagramHandler {
 public:
  void streamRunTimeDidReceiveMessages(QXSessionRuntimeRouter&, const QXMessages& m, std::uint8_t c, std::uint8_t t) override {
    keep("stream", c, t, m);
  }
  void dgramRunTimeDidReceiveMessages(QXSessionRuntimeRouter&, const QXMessages& m, std::uint8_t c, std::uint8_t t) override {
    keep("dgram", c, t, m);
  }
  void dgramRunTimeDidLoseMessages(QXSessionRuntimeRouter&, const QXLossReports& reports, std::uint8_t c) override {
    // The loss callback brings no type for the batch, so 0 stands there; each report's own type is
    // in its text.
    Delivery d{"lost", c, 0, {}, std::string(sorvik_utils::thread::current_name())};
    for (const auto& r : reports) d.items.push_back(loss_text(r));
    add(std::move(d));
  }
  void dgramRunTimeDidLoseMessagesWithID(QXSessionRuntimeRouter&, const std::uint32_t*, std::uint64_t, std::uint8_t,
                                         std::uint8_t) override {}

  // Waits up to two seconds for a total of count deliveries and returns a copy of the list. A
  // timeout is not reported, so callers check the size or contents. waitFor(0) returns at once
  // with what is there now.
  std::vector<Delivery> waitFor(std::size_t count) {
    std::unique_lock guard(lock);
    changed.wait_for(guard, std::chrono::seconds(2), [&] { return got.size() >= count; });
    return got;
  }

 private:
  void keep(const char* kind, std::uint8_t c, std::uint8_t t, const QXMessages& messages) {
    Delivery d{kind, c, t, {}, std::string(sorvik_utils::thread::current_name())};
    for (const auto& m : messages) d.items.push_back(text_of(*m));
    add(std::move(d));
  }
  void add(Delivery d) {
    std::lock_guard guard(lock);
    got.push_back(std::move(d));
    changed.notify_all();
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Delivery> got;
};

// The receivers that one start() hands to the router. The router's threads release them, so this
// type frees nothing, and the suffix keeps the names of two sessions apart in the engine's record.
struct Session {
  explicit Session(FakeEngine& e, const std::string& suffix = "", bool lost = true) : engine(e) {
    stream = e.make<sorvik_session_stream_receiver_t>("stream receiver" + suffix);
    dgram = e.make<sorvik_session_dgram_receiver_t>("dgram receiver" + suffix);
    // The parameter hides the member of the same name, hence this->. Without a lost receiver the
    // member stays null, which start() passes on and blocked() and end() skip.
    if (lost) this->lost = e.make<sorvik_session_lost_receiver_t>("lost receiver" + suffix);
  }
  void start(QXSessionRuntimeRouter& router) { router.startWithStreamReceiver(stream, dgram, lost); }
  // True once the engine reports a thread blocked on each receiver. Tests that stop or drop the
  // router wait for this first, so that the change finds the threads already inside a receive.
  bool blocked() {
    return engine.waitBlocked(stream) && engine.waitBlocked(dgram) && (lost == nullptr || engine.waitBlocked(lost));
  }
  // Ends the receivers whose threads still run: with `streamGone`, the stream thread has ended
  // and released its receiver already.
  void end(bool streamGone = false) {
    if (!streamGone) engine.end(stream);
    engine.end(dgram);
    if (lost) engine.end(lost);
  }
  FakeEngine& engine;
  sorvik_session_stream_receiver_t* stream = nullptr;
  sorvik_session_dgram_receiver_t* dgram = nullptr;
  sorvik_session_lost_receiver_t* lost = nullptr;
};

constexpr const char* kStreamThread = "QXSessionRuntimeRouter: Stream Receiver";
constexpr const char* kDgramThread = "QXSessionRuntimeRouter: Dgram Receiver";
constexpr const char* kLostThread = "QXSessionRuntimeRouter: Lost Message Receiver";

// Packs one loss: id in bits 0 to 31, type in 32 to 39, channel in 40 to 47. report(42, 5, 10) is
// 0x00AB0A050000002A. The bits set above the channel appear in no expected text, so a channel read
// without a mask to eight bits would fail the tests. The widening casts are needed because
// shifting a 32-bit int by 32 or more is undefined.
std::uint64_t report(std::uint32_t id, std::uint8_t type, std::uint8_t channel) {
  return id | (std::uint64_t{type} << 32) | (std::uint64_t{channel} << 40) | (std::uint64_t{0xAB} << 48);
}

TEST(QXSessionRuntimeRouter, DeliversBatchesAndLossesOnTheirThreadsUntilTheSessionEnds) {
  FakeEngine engine;
  LogCapture log;
  auto router = QXSessionRuntimeRouter::router(engine.functions());
  auto handler = std::make_shared<RecordingHandler>();
  router->setStreamHandler(handler, 9);
  router->setDatagramHandler(handler, 9);
  router->setDatagramHandler(handler, 10);
  Session session(engine);
  session.start(*router);
  EXPECT_TRUE(router->running());
  // Each step is awaited before the next is scripted. Three threads deliver, so without these
  // waits the order in the list compared below would vary.
  engine.script(session.stream, Step{0, {{9, 3, "one"}, {9, 3, "two"}}, {}});
  ASSERT_EQ(handler->waitFor(1).size(), 1u);
  engine.script(session.dgram, Step{0, {{9, 4, "dg"}}, {}});
  ASSERT_EQ(handler->waitFor(2).size(), 2u);
  engine.script(session.lost, Step{0, {}, {report(42, 5, 10), report(43, 5, 10)}});
  const auto got = handler->waitFor(3);
  EXPECT_EQ(got, (std::vector<Delivery>{{"stream", 9, 3, {"one", "two"}, kStreamThread},
                                        {"dgram", 9, 4, {"dg"}, kDgramThread},
                                        {"lost", 10, 0, {"42/5/10", "43/5/10"}, kLostThread}}));
  EXPECT_EQ(log.count("Server: Starting router with new receivers"), 1u);
  EXPECT_EQ(log.count("Lost receiver exists, starting lost thread"), 1u);

  // -1000 ends each thread with its session, and each releases its own receiver.
  session.end();
  for (const char* name : {"stream receiver", "dgram receiver", "lost receiver"}) EXPECT_TRUE(engine.waitReleased(name)) << name;
  EXPECT_TRUE(log.waitFor("Router stream receiver thread exiting"));
  EXPECT_TRUE(log.waitFor("Router dgram receiver thread exiting"));
  EXPECT_TRUE(log.waitFor("Router lost receiver exiting"));
  EXPECT_EQ(log.count("Failed to obtain stream message batch: -1000 - receiving on a closed channel, exiting thread"), 1u);
  // The stream thread exits at its first failure, but the lost thread tries again and exits at the
  // fourth, so the closed channel is logged four times.
  EXPECT_EQ(log.count("Error receiving lost messages: -1000 - receiving on a closed channel"), 4u);
  EXPECT_EQ(engine.messagesFreed(), 3u);  // each message once, with its buffer
}

TEST(QXSessionRuntimeRouter, DropsWhatNoHandlerTakes) {
  FakeEngine engine;
  LogCapture log;
  auto router = QXSessionRuntimeRouter::router(engine.functions());
  auto handler = std::make_shared<RecordingHandler>();
  router->setStreamHandler(handler, 9);
  router->setStreamHandler(nullptr, 3);
  router->setStreamHandler(handler, 11);
  EXPECT_EQ(log.count("receiver ((null)) doesn't respond to streamRunTime:didReceiveMessages:channel:type:"), 1u);
  EXPECT_EQ(log.count("QXSessionRuntimeRouter invalid channel 11"), 1u);
  Session session(engine);
  session.start(*router);
  // Channel 9 has a stream handler only, so datagrams and losses there go undelivered. A refused
  // channel, a channel with no handler and a channel with no datagram handler each write a
  // different line, and a refused loss channel has its own wording.
  struct Case {
    bool dgram;
    Step step;
    const char* line;
  } cases[] = {
      {false, {0, {{4, 1, "x"}}, {}}, "No receiver for channel:4 recv messages #:1"},
      {false, {0, {{12, 1, "x"}}, {}}, "QXSessionRuntimeRouter invalid channel 12"},
      {true, {0, {{9, 2, "x"}, {9, 2, "y"}}, {}}, "No channel delivery for: 9"},
      {true, {0, {}, {report(7, 1, 1)}}, "QXSessionRuntimeRouter invalid loss channel 1"},
      {true, {0, {}, {report(7, 1, 5)}}, "No receiver for channel:5 recv messages #:1"},
      {true, {0, {}, {report(7, 1, 9)}}, "No channel delivery for 9"},
  };
  for (auto& c : cases) {
    // A step with losses goes to the lost receiver whatever its dgram flag says. The casts below
    // give the branches of the conditional one common pointer type.
    const bool lost = !c.step.lost.empty();
    engine.script(lost ? static_cast<const void*>(session.lost)
                       : c.dgram ? static_cast<const void*>(session.dgram) : static_cast<const void*>(session.stream),
                  c.step);
    EXPECT_TRUE(log.waitFor(c.line)) << c.line;
  }
  EXPECT_TRUE(handler->waitFor(0).empty());
  session.end();
  for (const char* name : {"stream receiver", "dgram receiver", "lost receiver"}) EXPECT_TRUE(engine.waitReleased(name)) << name;
}

// A peer that sends on channels nobody serves, as fast as it likes, writes a line now and then
// with the count of those it replaced, and what is served still arrives.
TEST(QXSessionRuntimeRouter, AFloodOnUnservedChannelsWritesAFewLinesWithTheirCounts) {
  FakeEngine engine;
  LogCapture log;
  auto router = QXSessionRuntimeRouter::router(engine.functions());
  auto handler = std::make_shared<RecordingHandler>();
  router->setStreamHandler(handler, 9);
  Session session(engine);
  session.start(*router);
  constexpr int kFlood = 300;
  for (int i = 0; i < kFlood; ++i) {
    engine.script(session.stream, Step{0, {{12, 1, "x"}}, {}});
    engine.script(session.stream, Step{0, {{4, 1, "x"}}, {}});
  }
  // One stream thread takes the steps in order, so once this batch arrives the 600 before it have
  // been handled and the counts below are final.
  engine.script(session.stream, Step{0, {{9, 3, "served"}}, {}});
  ASSERT_EQ(handler->waitFor(1).size(), 1u);
  EXPECT_EQ(log.count("QXSessionRuntimeRouter invalid channel 12"), 1u);
  EXPECT_EQ(log.count("No receiver for channel:4 recv messages #:1"), 1u);
  const auto lines = log.lines();
  // Two distinct texts, each written once: the flood on channel 12 does not use up the line for
  // channel 4.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.message.find("channel") != std::string::npos; }),
            2);

  // Moves the limiter's clock instead of waiting. Of the 300 batches on channel 12 one was written
  // and 299 were held back, so the next line for that channel carries the count 299.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));
  engine.script(session.stream, Step{0, {{12, 1, "x"}}, {}});
  EXPECT_TRUE(log.waitFor("QXSessionRuntimeRouter invalid channel 12 (" + std::to_string(kFlood - 1) +
                          " more like this dropped)"));
  session.end();
  for (const char* name : {"stream receiver", "dgram receiver", "lost receiver"}) EXPECT_TRUE(engine.waitReleased(name)) << name;
}

TEST(QXSessionRuntimeRouter, WithoutALostReceiverOnlyTwoThreadsRun) {
  FakeEngine engine;
  LogCapture log;
  auto router = QXSessionRuntimeRouter::router(engine.functions());
  Session session(engine, "", false);
  session.start(*router);
  EXPECT_EQ(log.count("No lost receiver, must be USB?"), 1u);
  EXPECT_EQ(log.count("Lost receiver exists, starting lost thread"), 0u);
  session.end();
  EXPECT_TRUE(engine.waitReleased("stream receiver"));
  EXPECT_TRUE(engine.waitReleased("dgram receiver"));
  EXPECT_TRUE(log.waitFor("Router dgram receiver thread exiting"));
  EXPECT_EQ(log.count("Starting router lost msg receiver"), 0u);
  EXPECT_EQ(engine.released().size(), 2u);
}

TEST(QXSessionRuntimeRouter, TheLostThreadEndsAtItsFourthFailure) {
  FakeEngine engine;
  LogCapture log;
  auto router = QXSessionRuntimeRouter::router(engine.functions());
  auto handler = std::make_shared<RecordingHandler>();
  router->setDatagramHandler(handler, 6);
  Session session(engine);
  // Scripted before start(), so the thread finds all six steps waiting. Steps 1, 3, 4 and 5 fail:
  // the success at step 2 does not reset the count, and the fourth failure ends the thread. Step 6
  // is never taken, so id 2 is not delivered.
  for (const Step& step : {Step{-3, {}, {}}, Step{0, {}, {report(1, 2, 6)}}, Step{-3, {}, {}}, Step{-3, {}, {}},
                           Step{-3, {}, {}}, Step{0, {}, {report(2, 2, 6)}}}) {
    engine.script(session.lost, step);
  }
  session.start(*router);
  EXPECT_TRUE(engine.waitReleased("lost receiver"));
  EXPECT_EQ(log.count("Error receiving lost messages: -3 - scripted failure"), 4u);
  EXPECT_EQ(log.count("Error threshold reached, exiting lost thread"), 1u);
  EXPECT_EQ(handler->waitFor(1), (std::vector<Delivery>{{"lost", 6, 0, {"1/2/6"}, kLostThread}}));
  // The lost thread has already released its receiver, so end(), which would end that one too, is
  // not used here.
  engine.end(session.stream);
  engine.end(session.dgram);
  EXPECT_TRUE(engine.waitReleased("stream receiver"));
  EXPECT_TRUE(engine.waitReleased("dgram receiver"));
}

TEST(QXSessionRuntimeRouter, StopAndCloseTwice) {
  FakeEngine engine;
  LogCapture log;
  auto router = QXSessionRuntimeRouter::router(engine.functions());
  auto handler = std::make_shared<RecordingHandler>();
  router->setStreamHandler(handler, 9);
  Session session(engine);
  session.start(*router);
  // Without this wait a thread might see the stop before its first receive, and the late batch
  // below would not be taken.
  ASSERT_TRUE(session.blocked());
  router->stop();
  EXPECT_FALSE(router->running());
  // stop() has already closed the router, so close() writes its own line and the count of
  // "Stopping router" stays at one.
  router->close();
  EXPECT_EQ(log.count("Stopping router"), 1u);
  EXPECT_EQ(log.count(fmt::format("Runtime ({}) already closed", static_cast<const void*>(router.get()))), 1u);
  // The batch a thread was blocked on goes to no handler, and the thread ends after it.
  engine.script(session.stream, Step{0, {{9, 3, "late"}}, {}});
  EXPECT_TRUE(engine.waitReleased("stream receiver"));
  // stop() dropped the handlers, so channel 9 now reads as a channel nobody serves.
  EXPECT_EQ(log.count("No receiver for channel:9 recv messages #:1"), 1u);
  EXPECT_TRUE(handler->waitFor(0).empty());
  session.end(true);
  EXPECT_TRUE(engine.waitReleased("dgram receiver"));
  EXPECT_TRUE(engine.waitReleased("lost receiver"));
}

// A restart while the previous session's threads still block: they deliver nothing more, release
// their own receivers, and never touch the new ones.
TEST(QXSessionRuntimeRouter, ARestartLeavesTheOldThreadsTheirOwnReceivers) {
  FakeEngine engine;
  LogCapture log;
  auto router = QXSessionRuntimeRouter::router(engine.functions());
  auto handler = std::make_shared<RecordingHandler>();
  router->setStreamHandler(handler, 9);
  router->setDatagramHandler(handler, 9);
  Session first(engine, " 1");
  first.start(*router);
  ASSERT_TRUE(first.blocked());
  router->stop();
  // stop() forgets the handlers, so they are set again before the second start.
  router->setStreamHandler(handler, 9);
  router->setDatagramHandler(handler, 9);
  Session second(engine, " 2");
  second.start(*router);
  // The old batch is done with, up to the release of its receiver, before the new one is scripted.
  // Had it reached the handler, it would stand first in the list compared below.
  engine.script(first.stream, Step{0, {{9, 3, "old"}}, {}});
  EXPECT_TRUE(engine.waitReleased("stream receiver 1"));
  engine.script(second.stream, Step{0, {{9, 3, "new"}}, {}});
  EXPECT_EQ(handler->waitFor(1), (std::vector<Delivery>{{"stream", 9, 3, {"new"}, kStreamThread}}));
  first.end(true);
  EXPECT_TRUE(engine.waitReleased("dgram receiver 1"));
  EXPECT_TRUE(engine.waitReleased("lost receiver 1"));
  second.end();
  for (const char* name : {"stream receiver 2", "dgram receiver 2", "lost receiver 2"}) EXPECT_TRUE(engine.waitReleased(name)) << name;
  // All six receivers are released by now, so a count of one is final.
  EXPECT_EQ(handler->waitFor(1).size(), 1u);
}

TEST(QXSessionRuntimeRouter, ThreadsOutliveTheirRouter) {
  FakeEngine engine;
  LogCapture log;
  auto router = QXSessionRuntimeRouter::router(engine.functions());
  Session session(engine, "", false);
  session.start(*router);
  ASSERT_TRUE(session.blocked());
  // Drops the test's only reference. The dealloc line is expected at once although both threads
  // are still blocked, so they must not keep the router alive.
  router.reset();
  EXPECT_EQ(log.count("dealloc QXSessionRuntimeRouter"), 1u);
  engine.script(session.stream, Step{0, {{9, 3, "after"}}, {}});
  EXPECT_TRUE(engine.waitReleased("stream receiver"));
  session.end(true);
  EXPECT_TRUE(engine.waitReleased("dgram receiver"));
  EXPECT_EQ(engine.messagesFreed(), 1u);
}

// The whole path on the fakes: router, channel, service with one-by-one hooks.
class EchoService : public QXService {
 public:
  void streamDidReceiveMessage(const std::shared_ptr<framework::networking::data::QXReadData>& m, std::uint8_t type) {
    std::lock_guard guard(lock);
    got.push_back(std::to_string(type) + ":" + text_of(*m));
    changed.notify_all();
  }
  void dgramDidLoseMessages(const QXLossReports& reports) override {
    std::lock_guard guard(lock);
    for (const auto& r : reports) got.push_back("lost " + loss_text(r));
    changed.notify_all();
  }
  // Unlike the handler's waitFor, this reports a timeout as false and returns no list, so the
  // caller copies got under the lock.
  bool waitFor(std::size_t n) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(2), [&] { return got.size() >= n; });
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> got;
};

TEST(QXSessionRuntimeRouter, ThroughChannelToService) {
  FakeEngine engine;
  LogCapture log;
  auto router = QXSessionRuntimeRouter::router(engine.functions());
  auto channel = QXChannel::channelWithNumber(9, "Echo", std::make_shared<QXChannelDriver>(), engine.functions());
  auto service = QXService::serverServiceWithChannel<EchoService>(channel);
  router->setStreamHandler(channel, 9);
  router->setDatagramHandler(channel, 9);
  Session session(engine);
  session.start(*router);
  engine.script(session.stream, Step{0, {{9, 3, "a"}, {9, 3, "b"}}, {}});
  engine.script(session.lost, Step{0, {}, {report(42, 5, 9)}});
  ASSERT_TRUE(service->waitFor(3));
  std::vector<std::string> got;
  {
    std::lock_guard guard(service->lock);
    got = service->got;
  }
  // The messages come on the stream thread and the loss on the lost thread, so their order is
  // open; sorting gives one fixed order to compare.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"3:a", "3:b", "lost 42/5/9"}));
  session.end();
  for (const char* name : {"stream receiver", "dgram receiver", "lost receiver"}) EXPECT_TRUE(engine.waitReleased(name)) << name;
}

TEST(QXSorvikSessionBytes, ReleasesItsBufferOnce) {
  FakeEngine engine;
  auto* first = engine.make<sorvik_session_bytes_t>("first");
  auto* second = engine.make<sorvik_session_bytes_t>("second");
  {
    QXSorvikSessionBytes bytes(first, engine.functions());
    EXPECT_EQ(bytes.innerBytesWrapper(), first);
    // Replacing the wrapper releases nothing. The destructor frees only what the object holds at
    // the end, so first becomes the test's to free, which the last line does.
    bytes.setInnerBytesWrapper(second);
    EXPECT_TRUE(engine.released().empty());
  }
  EXPECT_EQ(engine.released(), (std::vector<std::string>{"second"}));
  engine.functions().bytes_free(first);
}

}  // namespace qx_session_runtime_router_test
