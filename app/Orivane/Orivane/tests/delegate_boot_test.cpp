// The boot makes the delegate's callbacks once the encoder exists, and hands them the delegate's
// interface update and its onboarding, which hears the display-product session's reports.
#include "app/Orivane/Orivane/delegate_callbacks.h"
#include "app/Orivane/Orivane/tests/app_delegate_fixture.h"

#include <thread>

namespace app::orivane::testing {
namespace {

TEST_F(AppDelegateTest, BootMakesTheCallbacksAfterTheEncoderService) {
  std::function<void()> update;
  std::shared_ptr<QXAppDelegateCallbacks> made;
  int asked = 0;
  defaults->setObject(platform::foundation::PlistDate{}, kQXDidConnectFirstTimeDateKey);
  auto env = environment();
  env.makeCallbacks = [&](std::function<void()> updateDisplayedUI,
                          std::function<std::shared_ptr<DelegateVexaBoarding>()> boarding) {
    trace.push_back("callbacks.make");
    update = std::move(updateDisplayedUI);
    DelegateCallbackEnvironment callbacks;
    callbacks.mainQueue = queue;
    callbacks.boarding = std::move(boarding);
    callbacks.vexaSessionError = [] { return platform::foundation::QXError{"VXVexaSession", 2, "no display"}; };
    callbacks.hostConnected = [&] {
      ++asked;
      return true;
    };
    made = std::make_shared<QXAppDelegateCallbacks>(std::move(callbacks));
    return made;
  };
  delegate = QXAppDelegate::create(std::move(env));
  delegate->applicationDidFinishLaunching();
  queue->drain();
  const Trace booted = traceFrom("services.5");
  ASSERT_GE(booted.size(), 2u);
  EXPECT_EQ(booted[1], "callbacks.make");
  ASSERT_TRUE(update);

  // Once the interface shows, the screen manager's activation is the callbacks' answer.
  queue->advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(delegate->displayUI());
  const int before = asked;
  update();
  EXPECT_GT(asked, before);

  // A session report from the manager's thread reaches this delegate's onboarding on the main queue,
  // its error first.
  std::thread([&] { made->vexaStateDidChange(4); }).join();
  trace.clear();
  queue->drain();
  EXPECT_EQ(trace, (Trace{"onboarding.vexaError no display", "onboarding.vexaState 4"}));
  delegate->terminate();
}

}  // namespace
}  // namespace app::orivane::testing
