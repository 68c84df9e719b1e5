// The observation hub on a real in-memory store and a manual main queue: which observers hear a
// change, in what order, what a freed or self-removing observer does, and the receive loop's
// lines when the store goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/StateSync/state_sync_observation.h"
#include "app/libs/StateSync/tests/log_recorder.h"
#include "app/libs/StateSync/tests/store_fixture.h"
#include "platform/dispatch/manual_main_queue.h"

namespace app::state_sync {
namespace {

using namespace std::chrono_literals;
using test_support::InMemoryStore;
using test_support::LogRecorder;

// Only borrows the handle; the InMemoryStore frees it. Tests also build one on null to have its
// registration refused.
class Root final : public StateSyncRoot {
 public:
  explicit Root(sorvik_runtime_handle* handle) : handle_(handle) {}
  sorvik_runtime_handle* currentState() const override { return handle_; }

 private:
  sorvik_runtime_handle* handle_;
};

class Recorder final : public StateSyncObserver {
 public:
  // The change is recorded before onChange runs, so a callback that edits the observer list
  // already finds itself counted. Roots are kept as raw pointers, for comparing identity only.
  void keyPathDidChangeWithStateSync(const std::shared_ptr<StateSyncRoot>& root, const std::string& keyPath) override {
    heard.push_back(keyPath);
    roots.push_back(root.get());
    if (onChange) onChange(keyPath);
  }
  std::vector<std::string> heard;
  std::vector<const StateSyncRoot*> roots;
  std::function<void(const std::string&)> onChange;
};

// Counts live allocations, so that a test sees when the last weak entry of an observer is gone
// (its control block is released only then).
struct Allocations {
  std::atomic<int> live{0};
};
// allocate_shared puts the object and its control block into one allocation. After the last
// shared_ptr goes, `live` therefore stays at 1 while a weak_ptr remains, and falls to 0 only when
// that goes too.
template <typename T>
struct CountingAllocator {
  using value_type = T;
  Allocations* counts;
  explicit CountingAllocator(Allocations* c) : counts(c) {}
  // allocate_shared rebinds the allocator to an internal type, and this conversion carries the
  // counter over so that the real allocation is counted.
  template <typename U>
  CountingAllocator(const CountingAllocator<U>& other) : counts(other.counts) {}
  T* allocate(std::size_t n) {
    ++counts->live;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) {
    --counts->live;
    std::allocator<T>().deallocate(p, n);
  }
  // Allocators with the same counter are equal, so memory taken through one may be returned
  // through the other.
  template <typename U>
  bool operator==(const CountingAllocator<U>& other) const { return counts == other.counts; }
};

// A hub over one registered in-memory store, on a manual main queue owned by this thread.
class Rig {
 public:
  Rig() {
    // Stands in for the wait between failed receives: it notes the requested time and returns at
    // once, with true to go on. A counter of 3 gives true, true, false, so the loop ends at its
    // third pause.
    hub = StateSyncObservation::create({queue, [this](std::chrono::microseconds time) {
                                          pauses.push_back(time);
                                          return pauses_before_end-- > 1;
                                        }});
    root = std::make_shared<Root>(store.get());
    // Registration has to come before start(), after which the hub refuses new roots.
    hub->registerRoot(root, "Test");
  }
  ~Rig() {
    // Freeing the store ends the receive loop: one nil event, then failed receives until the
    // pause says stop.
    store.free();
    // The pause callback uses members of this Rig, so the loop must be over before they are
    // destroyed. A hub that was never started has no loop to count the pauses down, hence the test
    // of `started`. The limit keeps a broken loop from hanging the run.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (started && !loop_over() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  }

  void start() {
    hub->start();
    started = true;
  }
  // The callback appends to `pauses` before it lowers the counter, so once this is true the list
  // is complete and can be read without a lock.
  bool loop_over() const { return pauses_before_end.load() <= 0; }

  void write(const char* path, std::uint32_t value) { sorvik_string_free(sorvik_runtime_set_u32(store.get(), path, value).msg); }
  void writeBool(const char* path, bool value) {
    sorvik_string_free(sorvik_runtime_set_bool(store.get(), path, value).msg);
  }

  // Drains the main queue until `done` holds (a real wait on the receive thread, bounded).
  void drainUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < until) {
      // Observers are called inside drain(), on this thread, so `done` can read the recorders
      // without locking.
      queue->drain();
      std::this_thread::sleep_for(200us);
    }
    // One more drain runs whatever was queued after `done` came true, so an unwanted extra call
    // still shows up in the checks that follow.
    queue->drain();
    ASSERT_TRUE(done());
  }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  InMemoryStore store;
  std::shared_ptr<Root> root;
  std::shared_ptr<StateSyncObservation> hub;
  std::vector<std::chrono::microseconds> pauses;
  // Atomic because the receive loop lowers it while the test thread polls it.
  std::atomic<int> pauses_before_end{1};
  bool started = false;
};

constexpr const char* kLevel = "battery.client_battery_level";
constexpr const char* kCharging = "battery.client_battery_charging";
// Written last in tests that expect silence. Changes arrive in the order of writing, so once its
// observer has heard, the earlier ones have been handled and an empty recorder proves something.
constexpr const char* kSentinel = "battery.server_battery_level";

TEST(StateSyncObservation, ExactKeyPathsOnlyInOrderOfReceipt) {
  Rig rig;
  auto level = std::make_shared<Recorder>();
  auto drawing = std::make_shared<Recorder>();
  auto sentinel = std::make_shared<Recorder>();
  rig.hub->addObserver(level, kLevel, rig.store.get());
  rig.hub->addObserver(drawing, "drawing", rig.store.get());
  rig.hub->addObserver(sentinel, kSentinel, rig.store.get());
  rig.start();

  rig.write(kLevel, 40);
  rig.writeBool(kCharging, true);
  // A change below "drawing" must not reach the observer of "drawing" itself, as only equal paths
  // match.
  sorvik_string_free(sorvik_runtime_set_json(rig.store.get(), "drawing.input_mode", "1").msg);
  rig.write(kLevel, 40);  // the same value again is still a change
  rig.write(kSentinel, 1);
  rig.drainUntil([&] { return !sentinel->heard.empty(); });

  // Both writes of 40 are heard, and the charging key written between them is not.
  EXPECT_EQ(level->heard, (std::vector<std::string>{kLevel, kLevel}));
  EXPECT_EQ(level->roots.front(), rig.root.get());
  EXPECT_TRUE(drawing->heard.empty());
}

TEST(StateSyncObservation, DuplicatesAreCalledTwiceAndOneRemovalTakesBoth) {
  Rig rig;
  auto twice = std::make_shared<Recorder>();
  auto other = std::make_shared<Recorder>();
  rig.hub->addObserver(twice, kLevel, rig.store.get());
  rig.hub->addObserver(twice, kLevel, rig.store.get());
  rig.hub->addObserver(other, kLevel, rig.store.get());
  rig.start();
  rig.write(kLevel, 1);
  // `other` was added last, so when it has heard, both calls to `twice` from the same change are
  // already done.
  rig.drainUntil([&] { return !other->heard.empty(); });
  EXPECT_EQ(twice->heard.size(), 2u);

  // Removals of what was never added change nothing.
  auto stranger = std::make_shared<Recorder>();
  // The first two removals miss, one by observer and one by key path. Only the third matches, and
  // it takes both entries of `twice`.
  rig.hub->removeObserver(stranger, kLevel, rig.store.get());
  rig.hub->removeObserver(twice, kCharging, rig.store.get());
  rig.hub->removeObserver(twice, kLevel, rig.store.get());
  rig.write(kLevel, 2);
  rig.drainUntil([&] { return other->heard.size() == 2; });
  EXPECT_EQ(twice->heard.size(), 2u);
}

TEST(StateSyncObservation, AFreedObserverIsSkippedThenPruned) {
  Rig rig;
  Allocations counts;
  auto freed = std::allocate_shared<Recorder>(CountingAllocator<Recorder>(&counts));
  auto live = std::make_shared<Recorder>();
  rig.hub->addObserver(freed, kLevel, rig.store.get());
  rig.hub->addObserver(live, kLevel, rig.store.get());
  rig.start();
  // Destroys the Recorder, but the hub's weak entry keeps its memory allocated.
  freed.reset();
  // The entry still refers to the observer's control block: not called, but not yet pruned.
  EXPECT_EQ(counts.live.load(), 1);
  rig.write(kLevel, 5);
  rig.drainUntil([&] { return !live->heard.empty(); });
  // Handling the change dropped the dead entry, which released the control block.
  EXPECT_EQ(counts.live.load(), 0);
}

TEST(StateSyncObservation, SelfRemovalInsideACallbackSparesTheOthers) {
  Rig rig;
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  auto late = std::make_shared<Recorder>();
  // Edits the observer list in the middle of the walk over it. `second` must still be called for
  // this change, while `late` has to wait for the next one.
  first->onChange = [&](const std::string& keyPath) {
    rig.hub->removeObserver(first, keyPath, rig.store.get());
    rig.hub->addObserver(late, keyPath, rig.store.get());  // joins the list, not this walk
  };
  rig.hub->addObserver(first, kLevel, rig.store.get());
  rig.hub->addObserver(second, kLevel, rig.store.get());
  rig.start();
  rig.write(kLevel, 1);
  rig.drainUntil([&] { return !second->heard.empty(); });
  EXPECT_EQ(first->heard.size(), 1u);
  EXPECT_TRUE(late->heard.empty());
  rig.write(kLevel, 2);
  rig.drainUntil([&] { return second->heard.size() == 2; });
  // The counts of first, second and late go from 1, 1, 0 after the first write to 1, 2, 1 after
  // the second.
  EXPECT_EQ(first->heard.size(), 1u);
  EXPECT_EQ(late->heard.size(), 1u);
}

TEST(StateSyncObservation, AnUnregisteredStoreLeavesNoTrace) {
  Rig rig;
  InMemoryStore unregistered;
  Allocations counts;
  auto observer = std::allocate_shared<Recorder>(CountingAllocator<Recorder>(&counts));
  auto sentinel = std::make_shared<Recorder>();
  LogRecorder log;
  // No root is registered for this store, so the hub drops the observer without a log line.
  rig.hub->addObserver(observer, kLevel, unregistered.get());
  rig.hub->addObserver(sentinel, kSentinel, rig.store.get());
  rig.start();
  sorvik_string_free(sorvik_runtime_set_u32(unregistered.get(), kLevel, 3).msg);
  rig.write(kLevel, 3);
  rig.write(kSentinel, 3);
  rig.drainUntil([&] { return !sentinel->heard.empty(); });
  EXPECT_TRUE(observer->heard.empty());
  observer.reset();
  EXPECT_EQ(counts.live.load(), 0);  // no entry kept a reference
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST(StateSyncObservation, RegistrationAfterStartIsRefused) {
  Rig rig;
  InMemoryStore late;
  rig.start();
  LogRecorder log;
  rig.hub->registerRoot(std::make_shared<Root>(late.get()), "Late");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"error setting up StateSync observation for the Late state: "
                                                  "observation has started, no store can be added any more"});
  auto observer = std::make_shared<Recorder>();
  // The refused store stays unobserved: adding an observer for it and changing it has no effect,
  // which the sentinel on the registered store confirms.
  rig.hub->addObserver(observer, kLevel, late.get());
  sorvik_string_free(sorvik_runtime_set_u32(late.get(), kLevel, 3).msg);
  auto sentinel = std::make_shared<Recorder>();
  rig.hub->addObserver(sentinel, kSentinel, rig.store.get());
  rig.write(kSentinel, 1);
  rig.drainUntil([&] { return !sentinel->heard.empty(); });
  EXPECT_TRUE(observer->heard.empty());
}

TEST(StateSyncObservation, ARootWithoutAStoreIsRefused) {
  Rig rig;
  LogRecorder log;
  rig.hub->registerRoot(std::make_shared<Root>(nullptr), "Empty");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"error setting up StateSync observation for the Empty state: "
                                                  "Error -1: state can't be null"});
}

TEST(StateSyncObservation, AFreedStoreGivesOneNilEventThenRetriesEveryHalfSecond) {
  // Declared outside the block so that it outlives the Rig, whose destructor causes the lines
  // checked below.
  LogRecorder log;
  {
    Rig rig;
    rig.pauses_before_end = 3;
    rig.start();
  }  // frees the store and waits for the loop's end
  const std::string failed = "Failed to receive subscriber event: Error 3005";
  const auto lines = log.lines();
  // One line for the nil event and one failed receive before each of the three pauses.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "received nil event from subscriber, skipping it...");
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(failed)) << lines[i];
}

TEST(StateSyncObservation, PausesAreHalfASecond) {
  Rig rig;
  rig.pauses_before_end = 2;
  rig.start();
  // Freed here rather than by the Rig, so that `pauses` can be read while the Rig still exists.
  // The destructor's own free() then finds a null handle and does nothing.
  rig.store.free();
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!rig.loop_over() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(rig.pauses, (std::vector<std::chrono::microseconds>{500'000us, 500'000us}));
}

TEST(StateSyncObservationDeathTest, TablesAreTouchedOnlyOnTheMainQueue) {
  // This style runs the test again in a new process instead of only forking, which matters because
  // the statements start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  // No store, pause function or start is needed, as the thread check stops the call before its
  // arguments matter.
  auto hub = StateSyncObservation::create({queue, {}});
  auto observer = std::make_shared<Recorder>();
  const auto off_main = [&](const std::function<void()>& call) { std::thread(call).join(); };
  EXPECT_DEATH(off_main([&] { hub->addObserver(observer, kLevel, nullptr); }), "addObserver must run on the main queue");
  EXPECT_DEATH(off_main([&] { hub->notifyObservers(0, kLevel); }), "notifyObservers must run on the main queue");
}

}  // namespace
}  // namespace app::state_sync
