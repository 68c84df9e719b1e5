/*
 * Checks the set-once rule on local IdentityCell objects, first in one thread and then under a
 * race, and last on the process-wide identity. Local cells let the first two tests start from the
 * unset state as often as they need.
 */
#include "tessa_identity/global_identity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tessa_identity {
namespace {

using A = AppIdentity;
using V = BuildVariant;

TEST(IdentityCell, SetsOnceAndKeepsTheFirstPair) {
  IdentityCell cell;
  EXPECT_EQ(cell.get(), (TessaIdentity{V::Dev, A::UnknownTool}));
  ASSERT_TRUE(cell.set({V::Release, A::KestrelSketch}).has_value());
  EXPECT_EQ(cell.get(), (TessaIdentity{V::Release, A::KestrelSketch}));
  auto second = cell.set({V::Beta, A::VexaDisplay});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().to_string(), "Cannot set global_identity more than once");
  EXPECT_EQ(cell.get(), (TessaIdentity{V::Release, A::KestrelSketch}));
}

TEST(IdentityCell, RacingSettersHaveOneWinnerAndReadersNeverSeeAMixedPair) {
  for (int round = 0; round < 20; ++round) {
    // A cell cannot be unset, so each round races on a new one.
    IdentityCell cell;
    // Holds the threads back until all twelve exist, so that setters and readers overlap as much
    // as possible.
    std::atomic<bool> go{false};
    std::atomic<int> winners{0};
    std::atomic<bool> bad_read{false};
    std::vector<std::thread> threads;
    const auto apps = all_app_identities();
    // Six setters take the first six identities, values 0 to 5. None is UnknownTool, so no pair
    // they write equals the default.
    for (int i = 0; i < 6; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        // Variant and application identity vary together so that a torn pair would show.
        const TessaIdentity mine{i % 2 ? V::Beta : V::Release, apps[static_cast<std::size_t>(i)]};
        if (cell.set(mine)) {
          winners.fetch_add(1);
        } else if (cell.get() == TessaIdentity{}) {
          bad_read = true;  // a failed setter returns only once the winner has finished
        }
      });
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int n = 0; n < 200; ++n) {
          const TessaIdentity seen = cell.get();
          const bool is_default = seen == TessaIdentity{};
          const auto index = static_cast<int>(to_u8(seen.app_identity));
          // Rebuilds the variant the setter must have paired with this identity: value 3 goes with
          // Beta, value 4 with Release. A default UnknownTool, value 7, next to a written variant
          // fails on the range.
          const bool consistent = index < 6 && seen.build_variant == (index % 2 ? V::Beta : V::Release);
          if (!is_default && !consistent) bad_read = true;
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_FALSE(bad_read.load());
    EXPECT_NE(cell.get(), TessaIdentity{});
  }
}

// The only test that touches the process-wide cell.
TEST(GlobalIdentity, ReadsDevUnknownToolUntilSetOnce) {
  // Needs a process in which nothing has set the identity yet. It cannot be unset, so repeating
  // this test within one process fails here.
  EXPECT_EQ(global_identity(), (TessaIdentity{V::Dev, A::UnknownTool}));
  ASSERT_TRUE((TessaIdentity{V::Release, A::KestrelSketch}).set_global().has_value());
  EXPECT_EQ(global_identity(), (TessaIdentity{V::Release, A::KestrelSketch}));
  EXPECT_FALSE(set_global_identity(A::VexaDisplay, V::Beta).has_value());
  EXPECT_FALSE((TessaIdentity{V::Dev, A::Tessaron}).set_global().has_value());
  EXPECT_EQ(global_identity(), (TessaIdentity{V::Release, A::KestrelSketch}));
}

}  // namespace
}  // namespace tessa_identity
