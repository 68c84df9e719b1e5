#!/usr/bin/env bash
# Builds the fuzz targets with clang 19 and libFuzzer under ASan + UBSan (the fuzz preset) and runs
# each for a bounded time: seeds from fuzz/<name>/corpus/ and fuzz/<name>/regressions/, the
# dictionary fuzz/<name>/<name>.dict when there is one, inputs that reach new code kept in
# build/fuzz/corpus/<name>/ for the next run. A finding (crash, leak, time-out, memory limit) is
# written to build/fuzz/findings/<name>/ and copied into fuzz/<name>/regressions/, which every later
# run and the ctest replay read: commit it with its fix. Exits 1 when a target found something.
#
# Usage: scripts/fuzz.sh [seconds per target, default 30] [target...]   (edid or fuzz_edid)
# CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs; FUZZ_ARGS adds libFuzzer flags; FUZZ_PARALLEL
# runs that many targets at once (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}; shift || true

# Per input: 5 s and 2 GB (libFuzzer's rss limit, also its limit for a single allocation).
readonly time_limit=5 memory_limit_mb=2048

scripts/install-deps.sh >/dev/null
missing=()
for p in clang-19 libclang-rt-19-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

targets=()
for t in "$@"; do targets+=("${t#fuzz_}"); done

cmake --preset fuzz >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build --preset fuzz
  mapfile -t targets < <(find fuzz -mindepth 2 -maxdepth 2 -name CMakeLists.txt -printf '%h\n' | xargs -n1 basename | sort)
else
  # Only the named targets and what they link.
  cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
for name in "${targets[@]}"; do
  [ -x "build/fuzz/fuzz/$name/fuzz_$name" ] || { echo "no fuzz target $name (fuzz/$name/)" >&2; exit 2; }
done

# One target's run; its summary line goes to build/fuzz/logs/<name>.summary, and it exits 1 on a
# finding.
run_target() {
  local name=$1
  local bin=build/fuzz/fuzz/$name/fuzz_$name
  local work=build/fuzz/corpus/$name findings=build/fuzz/findings/$name log=build/fuzz/logs/$name.log
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  local args=(-max_total_time="$seconds" -timeout="$time_limit" -rss_limit_mb="$memory_limit_mb"
        -artifact_prefix="$findings/" -print_final_stats=1)
  [ -f "fuzz/$name/$name.dict" ] && args+=(-dict="fuzz/$name/$name.dict")
  local dirs=("$work" "fuzz/$name/corpus")
  [ -d "fuzz/$name/regressions" ] && dirs+=("fuzz/$name/regressions")
  echo "== fuzz_$name (${seconds} s, log $log)"
  local before status=0 done_line rate new
  before=$(find "$findings" -type f | sort)
  # shellcheck disable=SC2086  # FUZZ_ARGS is a list of flags
  "$bin" "${args[@]}" ${FUZZ_ARGS:-} "${dirs[@]}" >"$log" 2>&1 || status=$?
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n1 || true)
  rate=$(sed -n 's/^stat::average_exec_per_sec:[[:space:]]*//p' "$log")
  echo "fuzz_$name: $(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' <<<"$done_line" || echo 'stopped early'), exec/s: ${rate:-?}" \
    >"build/fuzz/logs/$name.summary"
  new=$(comm -13 <(echo "$before") <(find "$findings" -type f | sort) | sed '/^$/d')
  if [ "$status" -ne 0 ] || [ -n "$new" ]; then
    grep -E '^==[0-9]+==ERROR|^SUMMARY|runtime error|^==[0-9]+== ERROR|invariant broken' "$log" | head -n 5 || tail -n 20 "$log"
    mkdir -p "fuzz/$name/regressions"
    while read -r f; do
      [ -n "$f" ] || continue
      cp "$f" "fuzz/$name/regressions/"
      echo "finding: fuzz/$name/regressions/$(basename "$f")"
    done <<<"$new"
    return 1
  fi
}

# FUZZ_PARALLEL targets run at once (default 1).
parallel=${FUZZ_PARALLEL:-1}
found=0
running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$parallel" ]; then
    wait -n || found=1
    running=$((running - 1))
  fi
  run_target "$name" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || found=1
  running=$((running - 1))
done
for name in "${targets[@]}"; do cat "build/fuzz/logs/$name.summary"; done
exit "$found"
