// The replay window against a plain model of its rule (the set of accepted nonces and the highest
// one) over long runs of nonces: in order, reordered, repeated, far behind and far ahead, across
// the window's ring boundaries and near the 96-bit ceiling.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "sorvik_net/sockets/encrypted_udp/replay_window.h"

namespace sorvik_net::sockets::encrypted_udp {
namespace {

struct Model {
  std::optional<U128> highest;
  std::set<U128> accepted;

  ReplayVerdict verdict(U128 n) const {
    if (!highest || n > *highest) return ReplayVerdict::Fresh;
    if (*highest - n >= ReplayWindow::kSize) return ReplayVerdict::TooOld;
    return accepted.contains(n) ? ReplayVerdict::Replayed : ReplayVerdict::Fresh;
  }
  ReplayVerdict accept(U128 n) {
    const ReplayVerdict v = verdict(n);
    if (v != ReplayVerdict::Fresh) return v;
    accepted.insert(n);
    if (!highest || n > *highest) highest = n;
    return v;
  }
};

TEST(ReplayWindow, AgreesWithTheModelOverLongMixedRuns) {
  struct Case {
    const char* name;
    U128 start;
  };
  const Case cases[] = {{"from zero", 0}, {"near the 96-bit ceiling", (U128{1} << 96) - 200'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(7);
    ReplayWindow window;
    Model model;
    U128 next = c.start;
    for (int i = 0; i < 100'000; ++i) {
      U128 n = next;
      switch (random() % 8) {
        case 0: n = next - std::min<U128>(next - c.start, random() % 1100); break;  // behind, some too old
        case 1: n = next + random() % 2000; break;                                    // ahead, some past a window
        case 2: n = next + 1024 * (1 + random() % 3) + random() % 3; break;           // whole windows ahead
        default: ++next; break;                                                       // in order
      }
      ASSERT_EQ(window.check(n), model.verdict(n)) << i;
      ASSERT_EQ(window.accept(n), model.accept(n)) << i;
      if (n > next) next = n;
      if (i % 25'000 == 24'999) {
        window.reset();
        model = Model{};
      }
    }
  }
}

}  // namespace
}  // namespace sorvik_net::sockets::encrypted_udp
