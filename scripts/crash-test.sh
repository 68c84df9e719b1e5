#!/usr/bin/env bash
# Kills the writers of the store file, the store file with its backup, the pairing store and the
# key file with SIGKILL at random moments, many more times than CI does, and checks after each
# kill that every file reads as it is with one of the states written.
# Usage: scripts/crash-test.sh [kills of each, default 1000] [preset, default ci]
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-1000}
preset=${2:-ci}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target crash_tests
SORVIK_CRASH_KILLS=$kills "build/$preset/tests/crash/crash_tests" --gtest_filter='CrashSafety.*'
