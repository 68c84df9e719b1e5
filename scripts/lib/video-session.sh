# shellcheck shell=bash
# Sourced by the video scripts (scripts/motion-test.sh): the steps every measured video session
# shares — the two programs of the build, a private Xvfb, the moving picture (moving-picture.c
# beside this file), the runner's pairing prompt answered, processes' processor time.
# The caller keeps `pids` (an array) and stops them on exit; every function here appends what it
# starts to it.

video_session_lib=$(dirname "${BASH_SOURCE[0]}")

# Sets `runner` and `tablet` to the programs of SORVIK_BUILD (a build directory) or else
# build/$SORVIK_PRESET (default ci), building them when missing.
video_session_programs() {
  local preset=${SORVIK_PRESET:-ci}
  local build=${SORVIK_BUILD:-build/$preset}
  runner=$build/tools/server-runner/server-runner
  tablet=$build/tools/tablet-sim/tablet-sim
  if [ ! -x "$runner" ] || [ ! -x "$tablet" ]; then
    if [ -n "${SORVIK_BUILD:-}" ]; then
      cmake --build "$build" --target server_runner tablet_sim
    else
      cmake --preset "$preset" >/dev/null
      cmake --build --preset "$preset" --target server_runner tablet_sim
    fi
  fi
  runner=$(realpath "$runner")
  tablet=$(realpath "$tablet")
}

# Builds the moving picture into DIR/moving-picture.
video_session_build_picture() {
  cc -O2 -o "$1/moving-picture" "$video_session_lib/moving-picture.c" -lX11 -lXext
}

# Starts Xvfb at SIZE (WxHxDEPTH) under the command prefix given after it (none, or e.g.
# `ip netns exec NS`), its log in DIR; sets `display` (":N"). Xvfb picks a free display number itself, so
# scripts running side by side never race for one.
video_session_start_xvfb() {
  local dir=$1 size=$2
  shift 2
  rm -f "$dir/xvfb.display"
  "$@" Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$dir/xvfb.display" >"$dir/xvfb.log" 2>&1 &
  pids+=($!)
  local _
  for _ in $(seq 100); do
    [ -s "$dir/xvfb.display" ] && break
    sleep 0.1
  done
  [ -s "$dir/xvfb.display" ] || { echo "Xvfb did not start:" >&2; tail -5 "$dir/xvfb.log" >&2; return 1; }
  # shellcheck disable=SC2034  # the caller's
  display=:$(head -1 "$dir/xvfb.display")
}

# A pipe in DIR (DIR/answers) that answers the runner's pairing prompt: the runner takes the next
# line typed after its question, so a "y" every half second.
video_session_answers() {
  mkfifo "$1/answers"
  # Opened read-write, the pipe neither blocks nor closes while the runner restarts.
  (while sleep 0.5; do echo y || exit 0; done) 1<>"$1/answers" &
  pids+=($!)
}

# Waits until FILE has COUNT lines matching the extended pattern, for at most SECONDS.
video_session_wait_lines() {
  local file=$1 pattern=$2 count=$3 seconds=$4 _
  for _ in $(seq $((seconds * 10))); do
    [ "$(grep -cE "$pattern" "$file" 2>/dev/null)" -ge "$count" ] && return 0
    sleep 0.1
  done
  return 1
}

# Processor time of a process so far, all its threads, in clock ticks (utime + stime).
video_session_cpu_ticks() {
  # The command name in field 2 may hold spaces: count the fields after its closing parenthesis.
  sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

# Context switches of all threads of a process so far.
video_session_context_switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches/ { n += $2 } END { print n + 0 }'
}
