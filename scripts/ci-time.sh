#!/usr/bin/env bash
# Times CI as the submitting machine runs it: `.ci/run` in a fresh clone of HEAD on two cores,
# first with an empty compiler cache, then once more in a second fresh clone with the cache the
# first run filled. Prints the wall time of each run and of its phases (configure, build, test for
# each preset) and the compiler cache's hits. Commit first: the clones hold HEAD. The cache is a
# private one, never the shared CCACHE_DIR, so that other builds do not colour the figures; the
# clones and a cache made here are removed afterwards, the logs (and ninja's) kept.
#   scripts/ci-time.sh [cores] [ccache-dir] [runs]   defaults: 0,1, a new, empty cache, "cold warm"
# ("cold" alone skips the second run).
set -euo pipefail
cd "$(dirname "$0")/.."
cores=${1:-0,1}
work=$(mktemp -d /tmp/sorvik-ci-time.XXXXXX)
cache=${2:-$work/ccache}
runs=${3:-cold warm}
mkdir -p "$cache"
trap 'rm -rf "$work/cold" "$work/warm" "$work/ccache"' EXIT

# Prefixes each line with the seconds since the run began.
stamp() {
  local start=$1 line now
  while IFS= read -r line; do
    printf -v now '%(%s)T' -1
    printf '%s %s\n' "$((now - start))" "$line"
  done
}

# Phases from the stamped log: configure starts at "Preset CMake variables", the build at the
# first ninja step, the tests at ctest's "Test project"; the preset is named by its build folder.
phases() {
  awk '
    / Preset CMake variables:/               { mark($1, "configure") }
    / Build files have been written to: /    { preset[n] = $NF; sub(/.*\//, "", preset[n]) }
    / \[1\/[0-9]+\] /                        { mark($1, "build") }
    / Test project /                         { mark($1, "test") }
    { last = $1 }
    function mark(t, what) {
      if (what == "configure") n++
      k++; phase[k] = what; run[k] = n; from[k] = t
    }
    END {
      from[k + 1] = last
      for (i = 1; i <= k; i++) printf "  %-10s %-10s %5d s %5.1f min\n", preset[run[i]], phase[i], from[i + 1] - from[i], (from[i + 1] - from[i]) / 60
    }' "$1"
}

# Both runs build the commit that was HEAD when the script started, even if the checkout moves on.
rev=$(git rev-parse HEAD)
for run in $runs; do
  git clone -q "$PWD" "$work/$run/sorvik"
  git -C "$work/$run/sorvik" checkout -q "$rev"
  CCACHE_DIR=$cache ccache -z > /dev/null
  start=$(date +%s)
  rc=0
  (cd "$work/$run/sorvik" && CI=true CCACHE_DIR=$cache taskset -c "$cores" \
      /usr/bin/time -f '%U %S' -o "$work/$run.cpu" bash .ci/run) 2>&1 |
    stamp "$start" > "$work/$run.log" || rc=$?
  end=$(date +%s)
  echo "$run ccache: .ci/run took $((end - start)) s ($(((end - start + 30) / 60)) min) on cores $cores (exit $rc); log $work/$run.log"
  # The processor time of the run and all it started: on a busy machine the wall time grows with
  # the other load, this far less.
  user=? sys=?
  [ -s "$work/$run.cpu" ] && read -r user sys < <(tail -1 "$work/$run.cpu")
  echo "  cpu        user $user s, system $sys s"
  phases "$work/$run.log"
  # scripts/test.sh's running totals of processor time, as each phase's share.
  awk '/ cpu after [^ ]+ [^ ]+: user / {
      key = $4; if (key != last) { u = 0; s = 0 }; last = key
      printf "  %-10s %-10s cpu user %5d s, system %4d s\n", $4, substr($5, 1, length($5) - 1), $7 - u, $10 - s
      u = $7; s = $10
    }' "$work/$run.log"
  CCACHE_DIR=$cache ccache -s | grep -E '^ *(Hits|Misses):' | sed 's/^ */  ccache /'
  # Ninja's own log of each step's time, for finding the slow files.
  for b in "$work/$run"/sorvik/build/*/; do
    [ -f "$b.ninja_log" ] && cp "$b.ninja_log" "$work/$run-$(basename "$b").ninja_log"
  done
  # .ci/run keeps the ci tree's log beside the tree it removes.
  for log in "$work/$run"/sorvik/build/*.ninja_log; do
    [ -f "$log" ] && cp "$log" "$work/$run-$(basename "$log")"
  done
  # A failing test does not stop the timing: the warm run still shows what the cache saves.
  [ "$rc" -eq 0 ] || { echo "  failed: $(grep -cE '\((Failed|Timeout)\)' "$work/$run.log") tests"; status=$rc; }
  rm -rf "$work/$run"
done
exit "${status:-0}"
