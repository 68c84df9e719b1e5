// The boot makes the delegate's callbacks once the encoder exists, and hands them the delegate's
// interface update.
#include "app/Orivane/Orivane/delegate_callbacks.h"
#include "app/Orivane/Orivane/tests/app_delegate_fixture.h"

namespace app::orivane::testing {
namespace {

TEST_F(AppDelegateTest, BootMakesTheCallbacksAfterTheEncoderService) {
  std::function<void()> update;
  int asked = 0;
  defaults->setObject(platform::foundation::PlistDate{}, kQXDidConnectFirstTimeDateKey);
  auto env = environment();
  env.makeCallbacks = [&](std::function<void()> updateDisplayedUI) {
    trace.push_back("callbacks.make");
    update = std::move(updateDisplayedUI);
    DelegateCallbackEnvironment callbacks;
    callbacks.mainQueue = queue;
    callbacks.hostConnected = [&] {
      ++asked;
      return true;
    };
    return std::make_shared<QXAppDelegateCallbacks>(std::move(callbacks));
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
  delegate->terminate();
}

}  // namespace
}  // namespace app::orivane::testing
