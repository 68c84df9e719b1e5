// The router against the fake engine, fake connectors and a recording host: the setup's static
// collections and processors, add() in each situation, removals, the runtime's state reports,
// and its end while a processor's wait blocks.
#include <gtest/gtest.h>

#include <thread>

#include "connectivity_fakes.h"
#include "fake_connector.h"
#include "fake_engine.h"
#include "framework/Networking/P2P/Router/es_router.h"
#include "recording_es_host.h"

namespace router_tests {
namespace {

using framework::networking::p2p::ESInterface;
using framework::networking::p2p::ESRouter;
using framework::networking::p2p::ESRouterInterface;
using framework::networking::p2p::ESRouterProcessorError;
using framework::networking::p2p::ESRuntimeControllerState;
using router_fakes::FakeEngine;
using Case = framework::networking::p2p::ESRouterProcessorState::Case;

// The members are declared in an order that matters at the end: the router goes first and the
// engine last, because the router's loops and collections reach the engine through raw handles.
// The connectors also have to outlive the runtimes, whose environment keeps a pointer to them.
struct Fixture {
  FakeEngine engine;
  router_fakes::Connectors connectors;
  std::shared_ptr<p2p_fakes::RecordingESHost> host = std::make_shared<p2p_fakes::RecordingESHost>();
  std::shared_ptr<ESRouter> router = ESRouter::make(host, engine.functions());

  Fixture() {
    // Loops wait until released, so nothing ends on its own.
    for (sorvik_session_connection_type_t type : {3u, 4u}) {
      // Roles 0 and 1 are the two outbound queues of a connection type, 3 for Wi-Fi and 4 for USB.
      // A blocked queue still ends its wait with a timeout once the time the router asked for has
      // passed.
      engine.setBlocking(type, 0, true);
      engine.setBlocking(type, 1, true);
    }
  }
  // A test that gave the router away or reset it has already ended it, so there is nothing left to
  // wait for here.
  ~Fixture() {
    if (!router) return;
    // A removal task may hold the router last and end it on its queue: that has to be over before
    // the fake engine goes.
    auto queue = router->processingQueue();
    // The order counts: the queue is fetched while the router still exists, the loops are released
    // because the router's end waits for them, and the empty sync afterwards lets a removal task
    // already queued finish.
    engine.release();
    router.reset();
    queue->sync([] {});
  }
  // Lets what the router queued run.
  void settle() { router->processingQueue()->sync([] {}); }
  // Keeps the host calls that start with the notice's name. The first number is 1 for available
  // and 0 for gone, the second the connection type: "runtimeAvailable 1 4" announces a USB
  // runtime.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const auto& call : host->calls()) {
      if (call.rfind("runtimeAvailable", 0) == 0) out.push_back(call);
    }
    return out;
  }
  // The texts come in the order of the router's own list, so the tests compare positions as well
  // as states.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& processor : router->processors()) out.push_back(processor->state().text());
    return out;
  }
};

TEST(ESRouterTest, SetupMakesTheStaticCollectionsOnceAndOneWaitingProcessorPerInterface) {
  Fixture f;
  f.router->setupStaticSessionChannels(f.engine.channels());
  ASSERT_TRUE(f.router->staticSessionChannels());
  EXPECT_EQ(f.router->staticSessionChannels()->usb.interface, ESRouterInterface::P2PUSB);
  EXPECT_EQ(f.router->staticSessionChannels()->wifi.interface, ESRouterInterface::P2PWiFi);
  EXPECT_EQ(f.states(), (std::vector<std::string>{"[P2PWiFi] AwaitingRuntime", "[P2PUSB] AwaitingRuntime"}));
  EXPECT_EQ(f.engine.collectionsMade(), 4);  // two static, one per processor
  // The handle's address stands for the whole static collection: had the second setup made a new
  // one, the address would differ and the count would pass 4.
  const auto first = f.router->staticSessionChannels()->wifi.ffiChannels.coordinator_rx_outbound.ffiChannel;
  f.router->setupStaticSessionChannels(f.engine.channels());
  EXPECT_EQ(f.router->staticSessionChannels()->wifi.ffiChannels.coordinator_rx_outbound.ffiChannel, first);
  EXPECT_EQ(f.engine.collectionsMade(), 4);
  // Waiting processors alone are not announced to the host; a notice needs a runtime given to
  // add().
  EXPECT_TRUE(f.notices().empty());
}

// The runtime comes first here, so its processor exists without channels and the setup has to
// start it later instead of making a second one for USB.
TEST(ESRouterTest, AddBeforeSetupWaitsForChannelsAnnouncesAndIsStartedByTheSetup) {
  Fixture f;
  auto runtime = router_fakes::resolvedRuntime(f.connectors, ESInterface::usb);
  f.router->add(runtime);
  EXPECT_EQ(f.states(), std::vector<std::string>{"[P2PUSB] AwaitingFFIChannels"});
  EXPECT_EQ(f.notices(), std::vector<std::string>{"runtimeAvailable 1 4"});
  f.router->setupStaticSessionChannels(f.engine.channels());
  // USB stands first because add() made its processor before the setup; the setup only appends the
  // missing Wi-Fi one.
  EXPECT_EQ(f.states(), (std::vector<std::string>{"[P2PUSB] Running", "[P2PWiFi] AwaitingRuntime"}));
  EXPECT_EQ(runtime->state().kind, ESRuntimeControllerState::Case::receiving);
}

TEST(ESRouterTest, AddForAnInterfaceWithACapableProcessorStopsTheNewRuntimeSilently) {
  Fixture f;
  connectivity_fakes::LogCapture log;
  f.router->setupStaticSessionChannels(f.engine.channels());
  f.router->add(router_fakes::resolvedRuntime(f.connectors));
  EXPECT_EQ(f.states().front(), "[P2PWiFi] Running");
  // Without an interface argument the runtime is on awdl0, which the router maps to P2PWiFi, so it
  // competes with the first one. Its sockets are connectors 2 and 3 of the shared list.
  auto second = router_fakes::resolvedRuntime(f.connectors);
  f.router->add(second);
  EXPECT_EQ(log.count("Router already has a processor for interface `P2PWiFi` - discarding new connection"), 1u);
  EXPECT_EQ(second->state().kind, ESRuntimeControllerState::Case::stopped);
  // One notice for two add() calls: the discarded runtime is neither announced nor withdrawn.
  EXPECT_EQ(f.notices(), std::vector<std::string>{"runtimeAvailable 1 3"});
}

TEST(ESRouterTest, AProcessorRemovedByAFailureIsReplacedByTheNextRuntimeOnTheStaticChannels) {
  Fixture f;
  connectivity_fakes::LogCapture log;
  f.router->setupStaticSessionChannels(f.engine.channels());
  // Keeping the pointer lets the later check tell the same processor from a replacement on the
  // same interface.
  auto wifi = f.router->processor(ESRouterInterface::P2PWiFi);
  // invalidPrequisiteState only logs; any other failure removes the processor.
  f.router->processor(ESRouterInterface::P2PWiFi, ESRouterProcessorError::invalidState("running", "ready", wifi->state()));
  // Removals run on the router's queue, so without draining it the next check could pass simply
  // because the removal had not happened yet.
  f.settle();
  EXPECT_EQ(f.router->processor(ESRouterInterface::P2PWiFi), wifi);
  f.router->processor(ESRouterInterface::P2PWiFi,
                      ESRouterProcessorError::failure(ESRouterProcessorError::Case::failedToObtainSessionBytes, "`6001`: "));
  f.settle();
  EXPECT_FALSE(f.router->processor(ESRouterInterface::P2PWiFi));
  // With Wi-Fi gone the USB processor is the single entry left, so the logged list is its
  // description in brackets.
  EXPECT_EQ(log.count("processors after stopProcessing: [" + f.router->processors().front()->description() + "]"), 1u);
  auto runtime = router_fakes::resolvedRuntime(f.connectors);
  f.router->add(runtime);
  // The static channels outlived the removed processor, so the new one runs at once instead of
  // waiting for another setup.
  EXPECT_EQ(f.router->processor(ESRouterInterface::P2PWiFi)->state().kind, Case::running);
  EXPECT_EQ(runtime->state().kind, ESRuntimeControllerState::Case::receiving);
}

// No setup was made, so the list is empty and the warning ends in "[]". The removal is queued,
// hence the settle before the log is read.
TEST(ESRouterTest, StopProcessorWithoutOneOnlyWarns) {
  Fixture f;
  connectivity_fakes::LogCapture log;
  f.router->stopProcessor(ESRouterInterface::P2PUSB);
  f.settle();
  EXPECT_EQ(log.count("Unable to find processor with interface P2PUSB for removal, processors: []"), 1u);
}

// Two ways for a runtime to end are set against each other: a fatal error costs the processor its
// place and the host hears of it, while a plain stop leaves the processor in the router.
TEST(ESRouterTest, AFatalRuntimeErrorRemovesItsProcessorAndWithdrawsTheNoticeAStopOnlyLogs) {
  Fixture f;
  connectivity_fakes::LogCapture log;
  f.router->setupStaticSessionChannels(f.engine.channels());
  auto runtime = router_fakes::resolvedRuntime(f.connectors, ESInterface::usb);
  f.router->add(runtime);
  // The coordinator socket of that runtime fails with a network error.
  f.connectors.at(0)->deliver(std::unexpected(framework::networking::p2p::ESPeerConnectionError{
      framework::networking::p2p::ESPeerConnectionError::Kind::networkError, platform::network::NetworkError{104, "reset"}}));
  f.engine.release();  // the removal waits for the loops to leave their wait
  f.settle();
  EXPECT_FALSE(f.router->processor(ESRouterInterface::P2PUSB));
  EXPECT_TRUE(f.router->processor(ESRouterInterface::P2PWiFi));
  // The pair must come in this order and for type 4 only; the Wi-Fi processor had no runtime yet
  // and so causes no notice.
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"runtimeAvailable 1 4", "runtimeAvailable 0 4"}));

  // release() cleared the blocking of all existing queues, Wi-Fi included. It is set again before
  // the second runtime starts, or its loops would get one timeout after another without waiting.
  f.engine.setBlocking(3, 0, true);
  f.engine.setBlocking(3, 1, true);
  auto wifi = router_fakes::resolvedRuntime(f.connectors);
  f.router->add(wifi);
  wifi->stop();  // reported to the router: only logged
  f.settle();
  EXPECT_TRUE(f.router->processor(ESRouterInterface::P2PWiFi));
  // The line is looked for by a part of its text, so whatever the message puts before it does not
  // matter.
  bool stoppedLine = false;
  for (const auto& line : log.lines()) {
    stoppedLine |= line.message.find(" External socket runtime mutated to stopped state.") != std::string::npos;
  }
  EXPECT_TRUE(stoppedLine);
}

TEST(ESRouterTest, AnEnginePanicOnAProcessorIsAFatalRuntimeError) {
  Fixture f;
  connectivity_fakes::LogCapture log;
  // The processor fails while the host still takes the notice of its runtime: gone comes after available.
  f.host->slowAvailableNotice = std::chrono::milliseconds(200);
  f.router->setupStaticSessionChannels(f.engine.channels());
  auto runtime = router_fakes::resolvedRuntime(f.connectors, ESInterface::usb);
  // The scripted step has a code other than 0, so the loop of role 1 gets that code with the text
  // "Failed" and no bytes. That text is the end of the log line checked below.
  f.engine.script(4, 1, {{3008, "", false}});
  // Once the step is used up, later waits of this role return at once instead of holding up the
  // removal.
  f.engine.setBlocking(4, 1, false);
  f.router->add(runtime);
  // Settling first makes the answer include a removal that was queued just before the question.
  auto removed = [&] {
    f.settle();
    return !f.router->processor(ESRouterInterface::P2PUSB);
  };
  // The failure arrives on a loop's own thread at no fixed moment, so the test polls, sleeping 2 s
  // in total at most (100 times 20 ms). The release in each round frees the loop of role 0, which
  // the removal has to wait for.
  for (int i = 0; i < 100 && !removed(); ++i) {
    f.engine.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(f.router->processor(ESRouterInterface::P2PUSB));
  EXPECT_TRUE(f.router->processor(ESRouterInterface::P2PWiFi));
  EXPECT_EQ(f.notices(), (std::vector<std::string>{"runtimeAvailable 1 4", "runtimeAvailable 0 4"}));
  bool fatalLine = false;
  for (const auto& line : log.lines()) {
    fatalLine |= line.message.find(" External socket fatal error: engine panic: Sorvik Core has panicked: Failed") != std::string::npos;
  }
  EXPECT_TRUE(fatalLine);
}

TEST(ESRouterTest, TheEndFreesNothingWhileAWaitBlocksThenEverythingOnce) {
  auto f = std::make_unique<Fixture>();
  f->router->setupStaticSessionChannels(f->engine.channels());
  f->router->add(router_fakes::resolvedRuntime(f->connectors));  // on the static Wi-Fi handles
  f->router->add(router_fakes::resolvedRuntime(f->connectors, ESInterface::usb));
  // Both loops must really be inside the engine before the router ends, otherwise the checks below
  // would say nothing about an end during a wait.
  ASSERT_TRUE(f->engine.waitForWaiting(3, 0));
  ASSERT_TRUE(f->engine.waitForWaiting(4, 0));
  std::atomic<bool> ended{false};
  // The reset blocks until the loops are back, so it needs a thread of its own; the test thread
  // has to stay free to release them.
  std::thread end([&] {
    f->router.reset();
    ended = true;
  });
  // Gives the end 50 ms to go through too early. A collection freed in that time would show in the
  // count, which must still be 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ended);
  EXPECT_EQ(f->engine.collectionsFreed(), 0);
  f->engine.release();
  end.join();
  EXPECT_EQ(f->engine.collectionsFreed(), f->engine.collectionsMade());
  // The engine counts a handle freed while a call still waits on its queue, so 0 proves that the
  // loops had left before the frees.
  EXPECT_EQ(f->engine.freedWhileWaiting(), 0);
}

TEST(ESRouterTest, AnEndInATaskOfItsOwnQueueStillStopsAndFreesEverything) {
  Fixture f;
  f.router->setupStaticSessionChannels(f.engine.channels());
  f.router->add(router_fakes::resolvedRuntime(f.connectors));
  // The router is moved out of the fixture below, so the fixture's destructor returns early and
  // will not release the loops; it has to happen here.
  f.engine.release();
  std::atomic<bool> ended{false};
  auto queue = f.router->processingQueue();
  // The task takes over the fixture's reference, so the reset runs on the queue itself, where
  // waiting for that same queue would block for good.
  queue->async([router = std::move(f.router), &ended]() mutable {
    router.reset();
    ended = true;
  });
  // Gives up the test's own hold on the queue, so it does not keep the queue alive while the
  // router ends.
  queue.reset();
  for (int i = 0; i < 400 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ended);
  // The frees may come after reset() has returned, so they get a wait of their own, again up to
  // about 2 s (400 times 5 ms).
  for (int i = 0; i < 400 && f.engine.collectionsFreed() < f.engine.collectionsMade(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(f.engine.collectionsFreed(), f.engine.collectionsMade());
}

TEST(ESRouterDeathTest, ASessionWithoutAStaticCollectionEndsTheProcess) {
  // In this style the child process runs the test binary afresh instead of going on from a fork,
  // which suits code that starts threads. The fixture is built inside the statement so that it
  // exists in the child; there the engine refuses a collection for type 4, and the setup ends the
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Fixture f;
        f.engine.missing.insert(4);
        f.router->setupStaticSessionChannels(f.engine.channels());
      },
      "Failed to initialize ESRouter with static external socket channels for `P2PUSB`");
}

}  // namespace
}  // namespace router_tests
