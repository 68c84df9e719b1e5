// The router processor against the scripted fake engine and a runtime controller on fake
// connectors: its transitions and refusals, its two loops' tolerance of time-outs, the bytes'
// way both directions, and a stop or an end while the engine's wait blocks.
#include <gtest/gtest.h>

#include <thread>

#include "connectivity_fakes.h"
#include "fake_connector.h"
#include "fake_engine.h"
#include "framework/Networking/P2P/Router/es_router_processor.h"

namespace router_tests {
namespace {

using framework::networking::p2p::ESRouterChannels;
using framework::networking::p2p::ESRouterInterface;
using framework::networking::p2p::ESRouterProcessor;
using framework::networking::p2p::ESRouterProcessorDelegate;
using framework::networking::p2p::ESRouterProcessorError;
using framework::networking::p2p::ESRouterProcessorState;
using router_fakes::FakeEngine;
using router_fakes::Step;
using Case = ESRouterProcessorState::Case;
using ErrorCase = ESRouterProcessorError::Case;

// The numbers name the engine's role and also index the fake connectors, where `at(0)` is the
// coordinator's and `at(1)` the session data's. `1 - role` therefore picks the opposite loop.
constexpr int kCoordinator = 0;
constexpr int kSession = 1;

// The processor can call in while the test's thread is waiting or reading, so both lists are
// touched only under `lock`. Panics are kept apart from failures so that a test can prove which of
// the two paths was taken.
struct RecordingDelegate final : ESRouterProcessorDelegate {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<ESRouterInterface, ESRouterProcessorError>> failures;
  std::vector<std::pair<ESRouterInterface, std::string>> panics;
  void processor(ESRouterInterface interface, const ESRouterProcessorError& error) override {
    std::lock_guard guard(lock);
    failures.emplace_back(interface, error);
    changed.notify_all();
  }
  void processorDidPanic(ESRouterInterface interface, const std::string& text) override {
    std::lock_guard guard(lock);
    panics.emplace_back(interface, text);
    changed.notify_all();
  }
  // `count` is the total since construction, not the number of new entries. The predicate is
  // checked before sleeping, so a failure that came earlier still counts; after two seconds
  // without enough of them the result is false.
  bool waitFor(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(2), [&] { return failures.size() >= count; });
  }
  bool waitForPanics(std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(2), [&] { return panics.size() >= count; });
  }
  // Returns a copy taken under the lock, so a test may inspect it while a loop is still able to
  // report.
  std::vector<std::pair<ESRouterInterface, ESRouterProcessorError>> seen() {
    std::lock_guard guard(lock);
    return failures;
  }
};

// Tests declare the fixture before their processors. Locals are destroyed in reverse order, so the
// engine still exists when a processor's end frees its channels.
struct Fixture {
  FakeEngine engine;
  router_fakes::Connectors connectors;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

  ESRouterChannels channels(ESRouterInterface interface = ESRouterInterface::P2PWiFi) {
    return *ESRouterChannels::make(engine.channels(), interface, engine.functions());
  }
  // Ready on Wi-Fi, owning its channels.
  std::shared_ptr<ESRouterProcessor> ready() {
    // The channels go in first, so the processor passes through AwaitingRuntime and the update
    // makes it Ready. On Wi-Fi the engine's scripts are addressed by connection type 3.
    auto processor = ESRouterProcessor::make(channels(), true, delegate, engine.functions());
    processor->update(router_fakes::resolvedRuntime(connectors));
    return processor;
  }
};

TEST(ESRouterProcessorTest, UpdatesMoveThroughTheStatesInEitherOrder) {
  Fixture f;
  connectivity_fakes::LogCapture log;
  // With the runtime first, the interface in the state's text comes from the runtime, before any
  // channels are known.
  auto byRuntime = ESRouterProcessor::make(router_fakes::resolvedRuntime(f.connectors), f.delegate, f.engine.functions());
  EXPECT_EQ(byRuntime->state().text(), "[P2PWiFi] AwaitingFFIChannels");
  EXPECT_EQ(log.count("Mutated state: `[(interface n/a)] AwaitingFFIChannelsAndRuntime` -> `[P2PWiFi] AwaitingFFIChannels`"), 1u);
  // A second runtime is refused by the guard: the first stays.
  auto other = router_fakes::resolvedRuntime(f.connectors, framework::networking::p2p::ESInterface::usb);
  byRuntime->update(other);
  EXPECT_EQ(log.count("Skipping request to update runtime since one already exists: [P2PWiFi] AwaitingFFIChannels"), 1u);
  // The refused runtime is a USB one so that the outcome is visible: 3 is awdl0's number, and a
  // replacement would have given 4.
  EXPECT_EQ(byRuntime->runtimeInterface(), std::optional<sorvik_session_connection_type_t>(3));
  EXPECT_FALSE(byRuntime->isCapable());
  byRuntime->update(f.channels(), true);
  EXPECT_EQ(byRuntime->state().kind, Case::ready);
  EXPECT_TRUE(byRuntime->isCapable());

  auto byChannels = ESRouterProcessor::make(f.channels(ESRouterInterface::P2PUSB), true, f.delegate, f.engine.functions());
  EXPECT_EQ(byChannels->state().text(), "[P2PUSB] AwaitingRuntime");
  // The state's text already says P2PUSB, but that is taken from the channels; the runtime's
  // interface stays empty until a runtime arrives.
  EXPECT_FALSE(byChannels->runtimeInterface());
  byChannels->update(f.channels(ESRouterInterface::P2PUSB), true);
  EXPECT_EQ(log.count("Skipping request to update FFI channels since one already exists: [P2PUSB] AwaitingRuntime"), 1u);
  byChannels->update(other);
  EXPECT_EQ(byChannels->state().text(), "[P2PUSB] Ready");
  EXPECT_EQ(ESRouterProcessorState{}.text(), "[(interface n/a)] AwaitingFFIChannelsAndRuntime");
}

TEST(ESRouterProcessorDeathTest, RefusedTransitionsEndTheProcessWithTheirTexts) {
  // In this style the child process runs the test again from its start up to the death statement,
  // instead of continuing from a bare fork. That matters in a program that has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Fixture f;
  const auto channels = f.channels();
  // A stopped state holds neither runtime nor channels, so its text can name the interface only
  // through the fourth field. The waiting state below leaves that field empty and takes P2PWiFi
  // from its channels.
  const ESRouterProcessorState stopped{Case::stopped, nullptr, std::nullopt, ESRouterInterface::P2PUSB};
  const ESRouterProcessorState waitingForRuntime{Case::awaitingRuntime, nullptr, channels, {}};
  // The expected text is a regular expression, hence the escaped brackets. A null runtime is
  // enough, because the refusal depends on the state alone.
  EXPECT_DEATH((void)stopped.withRuntime(nullptr), "Attempt to update a runtime for a stopped state: \\[P2PUSB\\] Stopped");
  EXPECT_DEATH((void)stopped.withChannels(channels), "Attempt to update channels for a stopped state: \\[P2PUSB\\] Stopped");
  EXPECT_DEATH((void)waitingForRuntime.withChannels(channels),
               "Attempt to update channels when they already exist: \\[P2PWiFi\\] AwaitingRuntime");
  auto ready = f.ready();
  // The state itself ends the process here, whereas `update` on a processor checks first, logs and
  // skips. A caller of `withRuntime` must therefore rule out an existing runtime beforehand.
  EXPECT_DEATH((void)ready->state().withRuntime(nullptr), "Attempt to update runtime when one already exists: \\[P2PWiFi\\] Ready");
  EXPECT_DEATH((void)framework::networking::p2p::routerInterface(0), "Unexpected sorvik_session_connection_type_t: 0");
}

TEST(ESRouterProcessorTest, StartAndStopOutOfStateGiveInvalidPrequisiteState) {
  Fixture f;
  connectivity_fakes::LogCapture log;
  auto waiting = ESRouterProcessor::make(f.channels(), true, f.delegate, f.engine.functions());
  const auto refused = waiting->start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "invalidPrequisiteState(requestedState: \"running\", requiredState: \"ready\", currentState: [P2PWiFi] AwaitingRuntime)");
  EXPECT_EQ(log.count("Unable to start processor `[P2PWiFi] AwaitingRuntime` processor because it's not in the `ready` state."), 1u);
  // `stop` hands no error back, so the log line and the unchanged state are the only evidence of a
  // refusal.
  waiting->stop();
  EXPECT_EQ(log.count("Unable to stop router processor: invalidPrequisiteState(requestedState: \"stopped\", requiredState: "
                      "\"running\", currentState: [P2PWiFi] AwaitingRuntime)"),
            1u);
  EXPECT_EQ(waiting->state().kind, Case::awaitingRuntime);

  // A ready processor's runtime is left alone by a refused stop.
  auto ready = f.ready();
  ready->stop();
  EXPECT_EQ(ready->state().kind, Case::ready);
  EXPECT_EQ(f.connectors.at(0)->stops, 0);

  // Both waits are held so that the processor stays Running for the second `start`. An unscripted
  // session wait that is not held times out, and that would end its loop.
  f.engine.setBlocking(3, kCoordinator, true);
  f.engine.setBlocking(3, kSession, true);
  ASSERT_TRUE(ready->start());
  const auto again = ready->start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorCase::invalidPrequisiteState);
  EXPECT_EQ(again.error().currentState, "[P2PWiFi] Running");
  // This thread is about to be inside `stop`, so the release has to come from another one. The
  // short sleep gives `stop` time to begin while the engine's wait is still held.
  std::thread releaser([&] {
    f.engine.waitForWaiting(3, kSession);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    f.engine.release();
  });
  ready->stop();
  releaser.join();
  EXPECT_EQ(ready->state().text(), "[P2PWiFi] Stopped");
  EXPECT_EQ(f.connectors.at(0)->cancels, 1);  // the runtime was stopped
}

TEST(ESRouterProcessorTest, TheCoordinatorLoopRidesOutTimeOutsTheSessionLoopEndsOnItsFirst) {
  Fixture f;
  auto processor = f.ready();
  // Each step is a result code, the chunk's bytes and whether its slice is unreadable. Three
  // time-outs (6001) precede one good chunk; blocking then holds the wait that follows the script.
  f.engine.script(3, kCoordinator, {{6001, "", false}, {6001, "", false}, {6001, "", false}, {0, "after three", false}});
  f.engine.setBlocking(3, kCoordinator, true);
  ASSERT_TRUE(processor->start());
  // The session role has neither script nor blocking, so its first wait times out and gives the
  // one expected failure.
  ASSERT_TRUE(f.delegate->waitFor(1));
  const auto failure = f.delegate->seen().front();
  EXPECT_EQ(failure.first, ESRouterInterface::P2PWiFi);
  EXPECT_EQ(failure.second.kind, ErrorCase::failedToObtainSessionBytes);
  // `rfind` from position 0 is a prefix test: the code is pinned, the engine's wording after it is
  // not.
  EXPECT_EQ(failure.second.payload.rfind("`6001`: ", 0), 0u) << failure.second.payload;
  // The coordinator loop took the chunk after three time-outs and waits on.
  ASSERT_TRUE(f.engine.waitForWaits(3, kCoordinator, 5));
  EXPECT_EQ(f.connectors.at(0)->sent(), std::vector<std::string>{"after three"});
  EXPECT_EQ(f.delegate->seen().size(), 1u);
  std::thread releaser([&] {
    f.engine.waitForWaiting(3, kCoordinator);
    f.engine.release();
  });
  processor->stop();
  releaser.join();
  EXPECT_EQ(f.delegate->seen().size(), 1u);  // a loop stopped inside its wait leaves unreported
}

TEST(ESRouterProcessorTest, ADisconnectedReceiverEndsEitherLoop) {
  struct Case {
    int role;
    ErrorCase expected;
  } cases[] = {{kCoordinator, ErrorCase::failedToObtainCoordinatorBytes}, {kSession, ErrorCase::failedToObtainSessionBytes}};
  for (const auto& c : cases) {
    Fixture f;
    auto processor = f.ready();
    f.engine.script(3, c.role, {{6002, "", false}});
    // The opposite loop is held in its wait, so the single failure can come only from the role
    // under test.
    f.engine.setBlocking(3, 1 - c.role, true);
    ASSERT_TRUE(processor->start());
    ASSERT_TRUE(f.delegate->waitFor(1));
    const auto failure = f.delegate->seen().front().second;
    EXPECT_EQ(failure.kind, c.expected);
    EXPECT_EQ(failure.payload, "`6002`: Disconnected");
    // The opposite loop is still held, so it is released before `stop` is called on this same
    // thread.
    f.engine.release();
    processor->stop();
  }
}

TEST(ESRouterProcessorTest, AnEnginePanicOnEitherLoopOrInboundIsReportedNotDropped) {
  struct Case {
    const char* label;
    int role;
    bool inbound;
    std::string line;
  } cases[] = {
      {"coordinator loop", kCoordinator, false, "Engine panic in the external socket router coordinator outbound receiver loop: "},
      {"session data loop", kSession, false, "Engine panic in the external socket router session data outbound receiver loop: "},
      {"inbound coordinator", kCoordinator, true, "[P2PWiFi] Running Engine panic while processing inbound coordinator bytes: "},
      {"inbound session data", kSession, true, "[P2PWiFi] Running Engine panic while processing inbound session data bytes: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Fixture f;
    connectivity_fakes::LogCapture log;
    auto processor = f.ready();
    if (c.inbound) {
      // For the inbound cases both outbound loops are held, leaving the put's result 3008 as the
      // only source of a panic.
      f.engine.setBlocking(3, kCoordinator, true);
      f.engine.setBlocking(3, kSession, true);
      f.engine.setInboundCode(3, c.role, 3008);
    } else {
      f.engine.script(3, c.role, {{3008, "", false}});
      f.engine.setBlocking(3, 1 - c.role, true);
    }
    ASSERT_TRUE(processor->start());
    if (c.inbound) f.connectors.at(static_cast<std::size_t>(c.role))->deliver(std::vector<std::uint8_t>{'x'});
    ASSERT_TRUE(f.delegate->waitForPanics(1));
    {
      // The braces matter: `seen()` below locks the same non-recursive mutex, so this guard has to
      // be gone by then.
      std::lock_guard guard(f.delegate->lock);
      EXPECT_EQ(f.delegate->panics.front().first, ESRouterInterface::P2PWiFi);
      EXPECT_EQ(f.delegate->panics.front().second, "Sorvik Core has panicked: Failed");
    }
    EXPECT_EQ(log.count(c.line + "Sorvik Core has panicked: Failed"), 1u);
    EXPECT_TRUE(f.delegate->seen().empty());  // a panic is not one of the loop failures
    f.engine.release();
    processor->stop();
  }
}

TEST(ESRouterProcessorTest, ChunksGoToTheSendUncopiedAndAreFreedAfterAnUnreadableSliceToo) {
  Fixture f;
  auto processor = f.ready();
  // The third step's wait succeeds with code 0 but its slice cannot be read. That is why the
  // failure is the slice kind rather than `failedToObtainSessionBytes`.
  f.engine.script(3, kSession, {{0, "dgram one", false}, {0, "dgram two", false}, {0, "broken", true}});
  f.engine.script(3, kCoordinator, {{0, "stream", false}});
  f.engine.setBlocking(3, kCoordinator, true);
  ASSERT_TRUE(processor->start());
  ASSERT_TRUE(f.delegate->waitFor(1));
  const auto failure = f.delegate->seen().front().second;
  EXPECT_EQ(failure.kind, ErrorCase::failedToObtainSessionBytesSlice);
  EXPECT_EQ(failure.payload, "`-1`: Invalid data argument");
  // The second coordinator wait starts only after the first chunk was dealt with, so `stream` has
  // reached its connector.
  ASSERT_TRUE(f.engine.waitForWaits(3, kCoordinator, 2));
  const auto addresses = f.engine.chunkAddresses();
  const auto sessionSent = f.connectors.at(1)->sent();
  EXPECT_EQ(sessionSent, (std::vector<std::string>{"dgram one", "dgram two"}));
  // Equal addresses prove that the connector was given the engine's own memory; equal text alone
  // would also pass with a copy.
  EXPECT_EQ(f.connectors.at(1)->sentAddresses().front(), addresses.at("dgram one"));
  EXPECT_EQ(f.connectors.at(0)->sentAddresses().front(), addresses.at("stream"));
  f.engine.release();
  processor->stop();
  // Three session buffers and one coordinator buffer make four. The unreadable one is included, so
  // the failing path has to free its buffer too.
  EXPECT_EQ(f.engine.buffersMade(), 4);
  EXPECT_EQ(f.engine.buffersFreed(), 4);
}

TEST(ESRouterProcessorTest, InboundChunksGoToTheirRolesHandleAndABlockedPutHoldsNoLock) {
  Fixture f;
  auto processor = f.ready();
  f.engine.setBlocking(3, kCoordinator, true);
  f.engine.setBlocking(3, kSession, true);
  ASSERT_TRUE(processor->start());
  f.engine.setInboundBlocking(3, kCoordinator, true);
  // `deliver` runs the put on its caller's thread, so the blocked coordinator put needs a thread
  // of its own.
  std::thread put([&] {
    f.connectors.at(0)->deliver(std::vector<std::uint8_t>{'c', '1'});
  });
  // This put runs on the test's thread and has to return while the other is blocked. A lock held
  // across the engine call would hang the test here.
  f.connectors.at(1)->deliver(std::vector<std::uint8_t>{'s', '1'});
  EXPECT_EQ(f.engine.inbound(3, kSession), std::vector<std::string>{"s1"});
  // The coordinator put waits for the engine; the processor answers meanwhile.
  EXPECT_NE(processor->description().find("Running"), std::string::npos);
  EXPECT_TRUE(f.engine.inbound(3, kCoordinator).empty());
  f.engine.setInboundBlocking(3, kCoordinator, false);
  put.join();
  EXPECT_EQ(f.engine.inbound(3, kCoordinator), std::vector<std::string>{"c1"});
  f.engine.release();
  processor->stop();
  // After stop() nothing reaches the engine's handles.
  f.connectors.at(1)->deliver(std::vector<std::uint8_t>{'s', '2'});
  // The count is still one, for `s1`: the chunk delivered after the stop was dropped before the
  // engine.
  EXPECT_EQ(f.engine.inbound(3, kSession).size(), 1u);
}

TEST(ESRouterProcessorTest, TheEndWaitsForABlockedWaitBeforeItFreesItsChannels) {
  Fixture f;
  auto processor = f.ready();
  f.engine.setBlocking(3, kCoordinator, true);
  f.engine.setBlocking(3, kSession, true);
  ASSERT_TRUE(processor->start());
  // Both loops have to be inside the engine's wait before the processor is let go; otherwise its
  // end might have nothing to wait for.
  ASSERT_TRUE(f.engine.waitForWaiting(3, kCoordinator));
  ASSERT_TRUE(f.engine.waitForWaiting(3, kSession));
  std::atomic<bool> ended{false};
  std::thread end([&] {
    // This drops the test's only reference, so the destructor runs on this thread and may block
    // there. The test's thread leaves `processor` alone from here on.
    processor.reset();
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ended);
  // `ready()` gave the processor ownership of its channels, so this count goes from 0 to 1 exactly
  // when the destructor frees them, which must come after the release.
  EXPECT_EQ(f.engine.collectionsFreed(), 0);
  f.engine.release();
  end.join();
  EXPECT_EQ(f.engine.collectionsFreed(), 1);
  EXPECT_EQ(f.engine.freedWhileWaiting(), 0);
}

}  // namespace
}  // namespace router_tests
