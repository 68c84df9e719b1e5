#!/usr/bin/env bash
# Kills a store writer with SIGKILL at random moments, many more times than CI does, and checks
# after each kill that the store file opens as it is with one of the states written.
# Usage: scripts/crash-test.sh [kills, default 1000] [preset, default ci]
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-1000}
preset=${2:-ci}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target sorvik_runtime_core_tests
SORVIK_CRASH_KILLS=$kills "build/$preset/engine/sorvik_runtime/sorvik_runtime_core/sorvik_runtime_core_tests" \
  --gtest_filter='StoreCrashSafety.*'
