#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test.
# SORVIK_PRESET=asan or tsan runs the same suite under the sanitizers instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
preset=${SORVIK_PRESET:-ci}
cmake --preset "$preset"
cmake --build --preset "$preset"
scripts/with-test-services.sh ctest --preset "$preset" -j "$(nproc)"
