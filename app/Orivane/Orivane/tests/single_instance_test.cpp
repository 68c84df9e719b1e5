/*
 * Checks how the guard port is read from the environment, when a peer's shut-down is obeyed, and
 * what happens when the same edition is acquired twice on one port. The last test plays all copies
 * in one process: a refused copy that knocks leaves the holder a wake-up, which waits until
 * deliver_to supplies a queue and handlers and then runs as the test drains that queue.
 */
#include "app/Orivane/Orivane/single_instance.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/Orivane/Orivane/tests/free_port.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::orivane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDrennor = "com.tessa-hq.TessaronDrennorMac";

using app::orivane::testing::free_port;

TEST(GuardPort, TheOverrideMustBeAPortNumber) {
  struct Case {
    const char* value;  // null: unset
    std::uint16_t port;
  };
  // 44553 is the fallback. 65535 is the highest value taken and 65536 is one too many; "12ab"
  // falls back as a whole instead of being read as 12.
  const Case cases[] = {{nullptr, 44553}, {"45000", 45000}, {"65535", 65535}, {"0", 44553},
                        {"65536", 44553}, {"12ab", 44553},  {"", 44553},      {"-5", 44553}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value != nullptr) {
      ::setenv("TESSARON_DRENNOR_GUARD_PORT", c.value, 1);
    } else {
      ::unsetenv("TESSARON_DRENNOR_GUARD_PORT");
    }
    EXPECT_EQ(guard_port(), c.port);
  }
  ::unsetenv("TESSARON_DRENNOR_GUARD_PORT");
}

TEST(SingleInstance, OnlyTheSecondMacApplicationIsSparedByTheDebugSwitch) {
  EXPECT_TRUE(QXObeysPeerShutDown(false, false));
  EXPECT_TRUE(QXObeysPeerShutDown(false, true)) << "every edition of ours quits for a sibling";
  EXPECT_TRUE(QXObeysPeerShutDown(true, false));
  EXPECT_FALSE(QXObeysPeerShutDown(true, true));
}

TEST(SingleInstance, InstructionsBeforeTheQueueExistsRunOnceItIsHandedOver) {
  const std::uint16_t port = free_port();
  auto holder = SingleInstance::acquire(kDrennor, port, true);
  ASSERT_TRUE(holder.has_value());
  EXPECT_TRUE(holder->holds());
  // A second copy of the same edition is turned away.
  EXPECT_FALSE(SingleInstance::acquire(kDrennor, port, true).has_value());
  // Without knocking it starts, without the guard.
  auto unguarded = SingleInstance::acquire(kDrennor, port, false);
  ASSERT_TRUE(unguarded.has_value());
  EXPECT_FALSE(unguarded->holds());

  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  int woken = 0, shut = 0;
  // Wake-ups come from the guard's thread at no fixed moment, so this drains up to 100 times, 20
  // ms apart. After about 2 s it gives up, and the expectation that follows fails instead of the
  // test hanging. The argument is a running total, not a number of new wake-ups.
  auto drain_until = [&](int wake_ups) {
    for (int i = 0; i < 100 && woken < wake_ups; ++i) {
      std::this_thread::sleep_for(20ms);
      queue->drain();
    }
  };
  // Time for the guard's thread to take the wake-up in while nothing can run it.
  std::this_thread::sleep_for(200ms);
  holder->deliver_to(queue, {.wake_up = [&] { ++woken; }, .shut_down = [&] { ++shut; }});
  queue->drain();
  drain_until(1);
  // Exactly one: the refused copy knocked, while the unguarded one started without adding a
  // wake-up.
  EXPECT_EQ(woken, 1);
  // This copy knocks after the handover, which covers the path where the queue and handlers are
  // already in place; the total goes from 1 to 2.
  EXPECT_FALSE(SingleInstance::acquire(kDrennor, port, true).has_value());
  drain_until(2);
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(shut, 0);
}

}  // namespace
}  // namespace app::orivane
