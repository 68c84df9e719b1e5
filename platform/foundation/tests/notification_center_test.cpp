/*
 * Tests that posts reach the right observers, on the posting thread, for as long as both observer
 * and registration last. Callbacks append to vectors or counters local to the test, which are
 * compared after the posts return. Registrations are held in variables, because releasing one ends
 * its delivery.
 */
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform::foundation {
namespace {

// One callback run; the defaulted comparison lets whole lists be checked for order, name and
// thread together.
struct Delivery {
  std::string observer;
  std::string name;
  std::thread::id thread;
  bool operator==(const Delivery&) const = default;
};

TEST(NotificationCenter, DeliversByExactNameOnThePostingThreadAndSkipsGoneObservers) {
  NotificationCenter center;
  std::vector<Delivery> seen;  // each post below is waited for before the next
  // Takes the label by value and copies it into the callback, which outlives this call; `seen` is
  // shared by reference.
  auto record = [&](std::string observer) {
    return [&seen, observer](const Notification& n) { seen.push_back({observer, n.name, std::this_thread::get_id()}); };
  };
  auto alive = std::make_shared<int>(1);
  auto gone = std::make_shared<int>(2);
  auto r1 = center.addObserver(alive, "QXHostDidConnectNotification", record("alive"));
  auto r2 = center.addObserver(gone, "QXHostDidConnectNotification", record("gone"));
  auto r3 = center.addObserverForName("QXHostDidDisconnectNotification", record("block"));
  auto r4 = center.addObserverForName("qxhostdidconnectnotification", record("other case"));
  // The observer goes while its registration r2 is still held, so a missing delivery is due to the
  // observer's end.
  gone.reset();
  // The entry still counts here, as no post has come across the dead observer yet.
  EXPECT_EQ(center.observerCount(), 4u);

  struct Case {
    std::string name;
    bool fromWorker;
    std::vector<std::string> observers;
  } cases[] = {
      {"QXHostDidConnectNotification", false, {"alive"}},
      {"QXHostDidConnectNotification", true, {"alive"}},
      {"QXHostDidDisconnectNotification", true, {"block"}},
      {"QXHostDidConnect", false, {}},
      {"QXHostDidConnectNotification ", false, {}},
      {"", false, {}},
  };
  // The names that expect nobody are a prefix, one with a trailing space and the empty name, so
  // near matches must not deliver.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    std::thread::id poster = std::this_thread::get_id();
    if (c.fromWorker) {
      std::thread worker([&] {
        poster = std::this_thread::get_id();
        center.postNotificationName(c.name);
      });
      // The join orders the worker's writes to `poster` and `seen` before the reads below.
      worker.join();
    } else {
      center.postNotificationName(c.name);
    }
    std::vector<Delivery> expected;
    for (const auto& observer : c.observers) expected.push_back({observer, c.name, poster});
    EXPECT_EQ(seen, expected);
  }
  EXPECT_EQ(center.observerCount(), 3u);  // the gone observer's entry was dropped at the first post
}

TEST(NotificationCenter, ARegistrationEndsWhenReleasedAndCallbacksMayRegisterAndPost) {
  NotificationCenter center;
  std::vector<std::string> seen;
  NotificationRegistration late;
  // Registering and posting from inside a callback would hang if the center held a plain lock
  // while delivering.
  auto first = center.addObserverForName("A", [&](const Notification& n) {
    seen.push_back("A:" + std::any_cast<std::string>(n.object));
    // Kept in a variable outside the callback, so the registration survives the callback's return.
    late = center.addObserverForName("B", [&](const Notification&) { seen.push_back("B"); });
    center.postNotificationName("B");
  });
  center.postNotificationName("A", std::string("object"));
  first.reset();
  late.reset();
  center.postNotificationName("A", std::string("again"));
  center.postNotificationName("B");
  // The first post gives "A:object" and, from within it, "B". Both registrations are then
  // released, so the last two posts add nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"A:object", "B"}));
  EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, TheRecordingCenterKeepsWhatWasPostedAndStillDelivers) {
  RecordingNotificationCenter center;
  int delivered = 0;
  auto registration = center.addObserverForName("X", [&](const Notification&) { ++delivered; });
  center.postNotificationName("X", 7);
  center.postNotificationName("Y");
  const auto posted = center.posted();
  // "Y" has no observer and is recorded all the same, while `delivered` counts just the post of
  // "X".
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].name, "X");
  EXPECT_EQ(std::any_cast<int>(posted[0].object), 7);
  EXPECT_EQ(posted[1].name, "Y");
  EXPECT_EQ(delivered, 1);
}

}  // namespace
}  // namespace platform::foundation
