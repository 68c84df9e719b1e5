#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, and runs every test.
# SORVIK_PRESET=asan or tsan runs the same suite under the sanitizers instead; asan-units, the object
# layer's and the application's tests under ASan + UBSan, tsan-units the concurrent packages' and the
# threaded classes' under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
preset=${SORVIK_PRESET:-ci}
# The processor time (user, system) of everything this script has started so far, after each
# phase: scripts/ci-time.sh takes each phase's share from these lines.
# Read from /proc (the fields after the command's name: children's user and system time in
# 1/100 s), not through `times` in a subshell, which would count only the subshell's children.
cpu() {
  local stat
  stat=$(< "/proc/$$/stat")
  read -r -a stat <<< "${stat##*) }"
  echo "cpu after $preset $1: user $((stat[13] / 100)) s, system $((stat[14] / 100)) s"
}
cmake --preset "$preset"
cpu configure
cmake --build --preset "$preset"
cpu build
# Most tests wait on sockets, timers and child processes rather than compute: four at a time per
# core keeps the processors busy (sixteen at most, for the memory of the end-to-end tests).
jobs=$((4 * $(nproc)))
[ "$jobs" -le 16 ] || jobs=16
# A label is a pattern: "p2p" also names the object layer's own peer-to-peer packages (p2p_router,
# p2p_discovery, p2p_link_monitor), which need no link. A tree of the layers' units runs those here;
# the plain tree runs them on the link below with the rest.
units_only=false
grep -q '^SORVIK_\(PACKAGE\|UNIT\)_TESTS_ONLY:BOOL=ON$' "build/$preset/CMakeCache.txt" && units_only=true
off_link=p2p
$units_only && off_link='^p2p$'
# A failed test's own output goes into the log: a CI run's log is all its reader has. The link's
# tests run even when these failed, so that one run shows both; the failed names are kept aside,
# as the link's run writes the same file.
status=0
failed_list="build/$preset/Testing/Temporary/LastTestsFailed.log"
if ! scripts/with-test-services.sh ctest --preset "$preset" -j "$jobs" --output-on-failure -LE "$off_link"; then
  status=1
  [ -f "$failed_list" ] && mv "$failed_list" "build/$preset/Testing/Temporary/LastTestsFailed-off-link.log"
fi
# The peer-to-peer tests run on the two-namespace link with its own DNS-SD daemons (the display of
# the test services is for the test programs whose tests ctest lists by running them). A tree of
# the packages alone has none, and an empty run would end the log on "No tests were found"; the
# sanitizer trees of the layers above leave them to the plain build.
if ! $units_only; then
  scripts/with-test-services.sh scripts/with-p2p-link.sh ctest --preset "$preset" -j "$jobs" --output-on-failure -L p2p || status=1
fi
cpu test
exit "$status"
