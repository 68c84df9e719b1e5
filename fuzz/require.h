// The fuzz targets' invariant check: a broken invariant aborts, which libFuzzer and the replay
// tests both report as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace sorvik_fuzz {

inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace sorvik_fuzz
