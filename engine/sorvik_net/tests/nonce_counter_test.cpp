// The send counter of a sealed socket's handles: each value handed out once, also when several
// threads seal at the same time (a repeated nonce would expose the key stream), and none from
// the nonce limit on.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "sorvik_net/sockets/encrypted_udp/nonce.h"

namespace sorvik_net::sockets::encrypted_udp {
namespace {

// Four threads take 20,000 values each from one shared counter, so together they must hold exactly
// 0 to 79,999.
TEST(SendCounter, HandsOutEachValueOnceAcrossThreads) {
  auto shared = std::make_shared<SendCounter>();
  constexpr int kThreads = 4, kEach = 20'000;
  std::vector<std::vector<U128>> taken(kThreads);
  {
    // The inner scope joins the threads before their results are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread has its own handle and its own result vector, so the shared counter is the
        // only thing they contend for.
        NonceCounter counter(shared);
        for (int i = 0; i < kEach; ++i) {
          const auto nonce = counter.advance();
          ASSERT_TRUE(nonce);
          taken[t].push_back(nonce_value(nonce->data()));
        }
      });
    }
  }
  std::vector<U128> all;
  for (const auto& t : taken) all.insert(all.end(), t.begin(), t.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), std::size_t{kThreads * kEach});
  // After sorting, a repeated value or a gap would put some entry out of step with its index.
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], U128{i}) << "every value exactly once";
  EXPECT_EQ(shared->load(), U128{kThreads * kEach});
}

// A counter at or past the limit gives out nothing and is set to the limit. A plain increment of
// the largest 128-bit value would wrap to 0 and hand out used nonces again.
TEST(SendCounter, StopsAtTheNonceLimitAndStartsAgainAfterAReset) {
  struct Case {
    const char* name;
    U128 start;
    bool seals;
    U128 after;
  };
  const Case cases[] = {
      {"below the limit", kNonceLimit - 1, true, kNonceLimit},
      {"at the limit", kNonceLimit, false, kNonceLimit},
      {"past the limit is kept as the limit", kNonceLimit + 5, false, kNonceLimit},
      {"far past 64 bits", ~U128{0}, false, kNonceLimit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<SendCounter>();
    shared->store(c.start);
    NonceCounter counter(shared);
    std::array<std::uint8_t, kNonceLen> prefix{};
    // A marker fill, so that a refused call can be shown to leave the buffer untouched.
    prefix.fill(0xee);
    EXPECT_EQ(counter.advance_into(prefix), c.seals);
    if (c.seals) {
      EXPECT_EQ(nonce_value(prefix.data()), c.start);
    } else {
      EXPECT_TRUE(std::all_of(prefix.begin(), prefix.end(), [](auto b) { return b == 0xee; })) << "nothing written";
    }
    EXPECT_EQ(shared->load(), c.after);
    // reset returns the count it replaces, and the next nonce is 0 again.
    EXPECT_EQ(shared->reset(), c.after);
    EXPECT_EQ(nonce_value(counter.advance()->data()), U128{0});
  }
}

// A nonce has 12 bytes, lowest first. The top 32 bits of the value, a1a2a3a4, do not fit and are
// cut, so reading the bytes back gives the value modulo 2 to the power of 96.
TEST(SendCounter, NonceBytesAreTheLow96BitsLittleEndian) {
  const U128 value = (U128{0xa1a2a3a4'b1b2b3b4} << 64) | 0x0102030405060708;
  const Nonce expected = {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xb4, 0xb3, 0xb2, 0xb1};
  EXPECT_EQ(nonce_bytes(value), expected);
  EXPECT_EQ(nonce_value(expected.data()), value & ((U128{1} << 96) - 1));
}

}  // namespace
}  // namespace sorvik_net::sockets::encrypted_udp
