#!/usr/bin/env bash
# Builds every fuzz target under ASan + UBSan and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 30] [target name...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}; shift || true
scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(find build/fuzz/fuzz -maxdepth 2 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
fi
for t in "${targets[@]}"; do
  bin=$(find build/fuzz/fuzz -type f -name "$t" | head -n1)
  corpus=$(find fuzz -type d -path "*/${t#fuzz_}/corpus" | head -n1)
  echo "== $t"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "$bin" "-seconds=$seconds" ${corpus:+"$corpus"}
done
