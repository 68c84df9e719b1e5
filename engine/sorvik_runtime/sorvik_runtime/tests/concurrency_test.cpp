// Node copies on several threads over one store: typed writes, reads and resets interleave
// without locks of the nodes' own (the store is the only shared state).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "node_test_support.h"
#include "sorvik_runtime/sorvik_runtime/store/screen.h"
#include "sorvik_runtime/sorvik_runtime/store/video.h"

namespace sorvik_runtime::store {
namespace {

TEST(Concurrency, CopiesOfANodeShareOneStoreAcrossThreads) {
  auto store = testing::memory_store();
  const auto screen = screen::Screen::new_uninit(store.share(), "screen");
  auto video = video::Video::new_uninit(store.share(), "video");
  auto first = screen;  // a copy holds its own handle of the same store
  first.reset(0);
  video.reset(0);
  auto observer = screen.observe();
  // Drained while the writers run: a full queue would make every later write wait out the offer
  // timeout, which tests the notifier's back-pressure rather than the sharing.
  std::atomic<bool> writing{true};
  std::size_t observed = 0;
  std::thread drain([&] {
    while (writing.load()) {
      if (observer.try_next().has_value()) ++observed; else std::this_thread::yield();
    }
    while (observer.try_next().has_value()) ++observed;
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([copy = screen, rates = video.rate_control_storage, t]() mutable {
      for (int i = 0; i < 500; ++i) {
        copy.set_selected_screen_index(t * 1000 + i);
        (void)copy.selected_screen_index();
        copy.signal_needs_refresh();
        ASSERT_TRUE(rates.set_rate_for_name("net" + std::to_string(t), static_cast<std::uint32_t>(i)));
        ASSERT_TRUE(rates.rate_for_name("net" + std::to_string(t)).has_value());
        if (i % 100 == 0) copy.reset(0);
      }
    });
  }
  for (auto& th : threads) th.join();
  writing.store(false);
  drain.join();
  EXPECT_GE(screen.selected_screen_index(), -1);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(*video.rate_control_storage.rate_for_name("net" + std::to_string(t)), 499u);
  EXPECT_GT(observed, 0u);
}

}  // namespace
}  // namespace sorvik_runtime::store
