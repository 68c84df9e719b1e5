/*
 * Checks the background thread that writes file-backed stores to disk once per period. A store
 * starts the flusher, and further stores join it through the first one's link. The tests observe
 * the thread from outside, by polling the files and the captured log lines, in which a store is
 * recognised by its address. Each TempDir is declared before the stores inside it, so the stores
 * close, with their last write, before the directory object is destroyed.
 */
#include "sorvik_runtime/sorvik_runtime_core/store/flusher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <thread>

#include "sorvik_runtime/kv_db/tests/temp_dir.h"
#include "sorvik_utils/log.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/storage_kinds.h"

namespace sorvik_runtime_core::store::flusher {
namespace {

using kv_db::testing::read_bytes;
using kv_db::testing::TempDir;
using kv_db::testing::write_bytes;
using namespace std::chrono_literals;
namespace log = sorvik_utils::log;
using testing::P;
// Short enough that many ticks fit in the default limit of eventually: 3000 ms hold about 75
// periods. Tests that must see no tick use one hour instead.
constexpr auto kPeriod = 40ms;

// Polls every 2 ms until the condition holds or the limit has passed. The condition runs many
// times, so it must be repeatable.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return pred();
}

// Counts records by the start of their message, for lines whose end is an operating system text
// that the test does not fix.
std::size_t count_prefix(const log::ScopedCapture& c, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& r : c.records()) n += r.message.starts_with(prefix);
  return n;
}

// Formats the address of the inner store as the flusher's log lines show it. It has to be taken
// while the handle still holds the store.
std::string address_of(const StateStore& s) { return fmt::format("{}", fmt::ptr(s.inner().get())); }

TEST(Flusher, InMemoryStoresAreRefused) {
  auto memory = StateStore::in_memory();
  EXPECT_EQ(StoreRef::try_from(memory).error(), "in-memory `Store`s can't be flushed");
  try {
    Flusher::start_with_store(memory, kPeriod);
    FAIL() << "expected a fatal error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "in-memory `Store`s can't be flushed");
  }
  TempDir dir;
  auto file = StateStore::open(dir / "s.json").value();
  // The hour-long period keeps the thread from ticking during the test; the flusher is needed only
  // for its link.
  Flusher::start_with_store(file, 1h);
  EXPECT_THROW(Flusher::add_store(file.flusher_link(), memory), std::logic_error);
  EXPECT_EQ(memory.flusher_link(), nullptr);
}

// The first look comes 100 ms into a 300 ms period, which leaves 200 ms of slack for a slow
// machine before the file may appear.
TEST(Flusher, WritesEveryTickButNotAtOnce) {
  TempDir dir;
  auto path = dir / "state.json";
  log::ScopedCapture capture;
  auto store = StateStore::open(path).value();
  Flusher::start_with_store(store, 300ms);
  ASSERT_NE(store.flusher_link(), nullptr);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the first write comes one period after the start";
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(path); }));
  EXPECT_EQ(read_bytes(path), "{}");
  const std::string line = "flushing StateSync store @ " + address_of(store) + "...";
  // Nothing is written to the store in this test, so a second flush line proves that a tick does
  // not skip unchanged stores.
  ASSERT_TRUE(eventually([&] { return capture.count(line) >= 2; })) << "rewritten although nothing changed";
  for (const auto& r : capture.records()) {
    if (r.message == line) {
      EXPECT_EQ(r.thread, "StateSync-Flusher");
      EXPECT_EQ(r.target, "sorvik_runtime_core::store::flusher");
    }
  }
}

// The value is set only after the store was added, so the file content has to come from a later
// tick of the shared thread.
TEST(Flusher, AddedStoreIsWrittenAtTheNextTickAndSharesTheFlusher) {
  TempDir dir;
  auto main = StateStore::open(dir / "main.json").value();
  auto second = StateStore::open(dir / "second.json").value();
  Flusher::start_with_store(main, kPeriod);
  Flusher::add_store(main.flusher_link(), second);
  EXPECT_EQ(second.flusher_link(), main.flusher_link());
  second.inner()->set_raw_value_for_key("x", "1", P);
  ASSERT_TRUE(eventually([&] { return read_bytes(dir / "second.json") == R"({"x":1})"; }));
}

TEST(Flusher, StoreDroppedByAllHoldersIsForgottenAtTheNextTick) {
  TempDir dir;
  log::ScopedCapture capture;
  auto keeper = StateStore::open(dir / "keeper.json").value();
  Flusher::start_with_store(keeper, kPeriod);
  std::string dropped_line;
  {
    auto gone = StateStore::open(dir / "gone.json").value();
    Flusher::add_store(keeper.flusher_link(), gone);
    // Built inside the block because the address is no longer available once the handle is gone.
    dropped_line = "StateSync's store @ " + address_of(gone) + " was dropped, removing it from the flusher";
    gone.inner()->set_raw_value_for_key("last", "true", P);
  }
  EXPECT_EQ(read_bytes(dir / "gone.json"), R"({"last":true})") << "its close wrote it";
  ASSERT_TRUE(eventually([&] { return capture.count(dropped_line) == 1; }));
  const auto keeper_line = "flushing StateSync store @ " + address_of(keeper) + "...";
  // Takes the present number of ticks as a baseline. Waiting for three more flushes of the keeper
  // gives the thread several passes in which a repeated message about the dropped store would
  // show.
  const auto ticks = capture.count(keeper_line);
  ASSERT_TRUE(eventually([&] { return capture.count(keeper_line) >= ticks + 3; }));
  EXPECT_EQ(capture.count(dropped_line), 1u) << "later ticks no longer mention it";
}

// Holds the flusher thread at the start of one store's write until the test has released that
// store, so the write ends with the flusher thread holding the last reference.
class HoldAtFlush : public log::Sink {
 public:
  explicit HoldAtFlush(std::string line) : line_(std::move(line)) {}
  // Runs on the thread that logs, which is how it can stop the flusher. Other messages return
  // before the lock is taken and pass freely.
  void write(const log::Record& r) override {
    if (r.message != line_) return;
    std::unique_lock lock(mutex_);
    reached_ = true;
    cv_.notify_all();
    // released_ is never set back, so the same line at a later tick goes through without waiting.
    cv_.wait(lock, [&] { return released_; });
  }
  void wait_reached() {
    std::unique_lock lock(mutex_);
    // reached_ also stays set, so this returns at once if the flusher got there before the test
    // began to wait.
    cv_.wait(lock, [&] { return reached_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::string line_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool released_ = false;
};

// Forces one order of events: the flusher begins the victim's write, the test gives up its handle,
// then the write goes on. The flusher thread is then the last holder and has to close the store
// itself.
TEST(Flusher, StoreReleasedDuringItsWriteClosesOnTheFlusherThread) {
  TempDir dir;
  log::ScopedCapture capture;
  auto keeper = StateStore::open(dir / "keeper.json").value();
  Flusher::start_with_store(keeper, kPeriod);
  // Kept in an optional so that the test can release its handle at a chosen point instead of at
  // the end of the scope.
  std::optional<StateStore> victim(StateStore::open(dir / "victim.json").value());
  Flusher::add_store(keeper.flusher_link(), *victim);
  for (int i = 0; i < 1000; ++i) victim->inner()->set_value_for_key<std::int32_t>("k" + std::to_string(i), i, P);
  const auto address = address_of(*victim);
  auto hold = std::make_shared<HoldAtFlush>("flushing StateSync store @ " + address + "...");
  log::add_sink(hold);
  // Resetting the victim before this point could leave the test thread as the last holder, and the
  // close would then run here.
  hold->wait_reached();
  victim.reset();  // mid-cycle: the flusher thread holds the store now
  hold->release();
  const auto dropped = "StateSync's store @ " + address + " was dropped, removing it from the flusher";
  ASSERT_TRUE(eventually([&] { return capture.count(dropped) == 1; }));
  log::remove_sink(hold);
  bool closed_on_flusher = false;
  for (const auto& r : capture.records()) {
    if (r.message == "closing StateSync store" && r.thread == "StateSync-Flusher") closed_on_flusher = true;
  }
  EXPECT_TRUE(closed_on_flusher);
  // Opens the file again to show that the close on the flusher thread left complete data: all 1000
  // keys.
  auto written = kv_db::KvDb::open(dir / "victim.json");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->len(), 1000u);
}

// Opening succeeds while "sub" does not exist yet. The plain file then put in its place makes
// every write below it fail, and a second failure line shows that the flusher keeps trying after
// the first.
TEST(Flusher, FailedWriteIsLoggedAtEveryTick) {
  TempDir dir;
  log::ScopedCapture capture;
  auto store = StateStore::open(dir / "sub" / "state.json").value();
  write_bytes(dir / "sub", "a file where the directory should be");
  Flusher::start_with_store(store, kPeriod);
  const auto prefix = "failed to flush StateSync store @ " + address_of(store) + ": IO error: ";
  ASSERT_TRUE(eventually([&] { return count_prefix(capture, prefix) >= 2; }));
  // Takes the obstacle away while the store is still open, so that the write at its close does not
  // meet it.
  std::filesystem::remove(dir / "sub");
}

TEST(Flusher, ReleasingTheLastHolderStopsTheThread) {
  TempDir dir;
  log::ScopedCapture capture;
  auto path = dir / "state.json";
  auto store = StateStore::open(path).value();
  Flusher::start_with_store(store, 1h);
  // A weak pointer, since a shared one would keep the flusher alive and the release below would
  // not be the last.
  std::weak_ptr<Flusher> weak = store.flusher_link();
  auto other = StateStore::open(dir / "other.json").value();
  Flusher::start_with_store(other, 1h);
  // Replacing the link releases the first flusher; it stops and writes nothing.
  store = std::move(other);
  // Checked without polling: the flusher must have stopped by the time the assignment returns. The
  // second flusher is still held by the moved store, so exactly one stop line is expected.
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(capture.count("stopping StateSync flusher"), 1u);
}

}  // namespace
}  // namespace sorvik_runtime_core::store::flusher
