#!/usr/bin/env bash
# The application at rest, measured as a user leaves it: tessaron-drennor on a private Xvfb at
# 1920x1080x24 (a known user's defaults, scripts/lib/app-session.sh), first SECONDS with no tablet
# (the waiting window up), then SECONDS with `tablet-sim video` connected on loopback and nothing
# moving on the screen. For each window it prints the busiest threads (processor time as a share of
# a core and context switches a second, from /proc/PID/task), the whole process's share of a core
# and switches a second, and the frames the tablet received in the window.
#
#   scripts/with-test-services.sh scripts/idle-test.sh [SECONDS] [--keep DIR] [--cores LIST]
#                                                      [--program CMD [ARG...]]
#
# SECONDS defaults to 60; --keep leaves the logs in DIR; --cores pins the application to the
# cores of LIST (taskset's form, e.g. 12,13), away from the X server and the tablet. Set SORVIK_TEST_AVAHI=loopback when other
# test services run on the machine. --program (last) measures CMD in the application's place on
# the same Xvfb, one window of SECONDS and no tablet: a baseline such as tools/repaint-probe.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=60
keep=
cores=
program=()
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --program)
      shift
      [ $# -gt 0 ] || { echo "--program needs a command" >&2; exit 2; }
      program=("$@"); shift $# ;;
    [0-9]*) seconds=$1; shift ;;
    *) echo "usage: $0 [SECONDS] [--keep DIR] [--cores LIST] [--program CMD [ARG...]]" >&2; exit 2 ;;
  esac
done
source scripts/lib/video-session.sh
source scripts/lib/app-session.sh
if [ "${#program[@]}" -eq 0 ]; then
  video_session_programs
  app_session_program
fi
if [ -n "$keep" ]; then mkdir -p "$keep" && work=$(cd "$keep" && pwd); else work=$(mktemp -d); fi
pids=()
cleanup() {
  [ -s "$work/tablet.pid" ] && kill "$(cat "$work/tablet.pid")" 2>/dev/null
  [ -n "${app_pid:-}" ] && kill -INT "$app_pid" 2>/dev/null
  sleep 1
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -z "$keep" ] && rm -rf "$work"
}
trap cleanup EXIT
video_session_start_xvfb "$work" 1920x1080x24
pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")
if [ "${#program[@]}" -gt 0 ]; then
  env DISPLAY="$display" "${pin[@]}" "${program[@]}" >"$work/program.log" 2>&1 &
  app_pid=$!
else
  app_session_start "$work" "$display" "${pin[@]}" || exit 1
fi
sleep 10

# id|name|ticks|switches of each thread of the process.
threads() {
  for t in /proc/"$1"/task/*; do
    local name ticks switches
    name=$(cat "$t/comm" 2>/dev/null)
    ticks=$(sed 's/.*) //' "$t/stat" 2>/dev/null | awk '{print $12+$13}')
    switches=$(awk '/ctxt_switches/{n+=$2} END{print n}' "$t/status" 2>/dev/null)
    echo "${t##*/}|$name|$ticks|$switches"
  done | sort -t'|' -k1,1
}

measure() {
  local a b s0 s1 hz
  hz=$(getconf CLK_TCK)
  threads "$app_pid" >"$work/threads0"
  a=$(video_session_cpu_ticks "$app_pid"); s0=$(video_session_context_switches "$app_pid")
  sleep "$seconds"
  b=$(video_session_cpu_ticks "$app_pid"); s1=$(video_session_context_switches "$app_pid")
  threads "$app_pid" >"$work/threads1"
  join -t'|' "$work/threads0" "$work/threads1" | awk -F'|' -v s="$seconds" -v hz="$hz" \
    '{printf "  %6.2f%%  %7.1f sw/s  %s\n", 100*($6-$3)/hz/s, ($7-$4)/s, $2}' | sort -rn | head -12
  awk -v d=$((b - a)) -v hz="$hz" -v s="$seconds" -v n=$((s1 - s0)) -v what="$1" \
    'BEGIN{printf "%s: %.2f %% of a core, %.0f switches/s\n", what, 100*d/hz/s, n/s}'
}

if [ "${#program[@]}" -gt 0 ]; then
  kill -0 "$app_pid" 2>/dev/null || { echo "the program ended:"; tail "$work/program.log"; exit 1; }
  measure "${program[0]##*/}"
  exit 0
fi
measure "no tablet"
( env XDG_DATA_HOME="$work/tablet/data" XDG_STATE_HOME="$work/tablet/state" XDG_CONFIG_HOME="$work/tablet/config" \
    XDG_CACHE_HOME="$work/tablet/cache" "$tablet" video 127.0.0.1 --size 1920x1080 --seconds $((seconds + 40)) 2>&1 &
  echo $! >"$work/tablet.pid"; wait ) | while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$work/tablet.log" &
pids+=($!)
video_session_wait_lines "$work/tablet.log" "^[0-9.]+ started$" 1 60 || {
  echo "video did not start"; tail "$work/tablet.log" "$work/app.log"; exit 1
}
sleep 12
t0=$EPOCHREALTIME
measure "tablet, still"
t1=$EPOCHREALTIME
awk -v t0="$t0" -v t1="$t1" '$2=="video:" && $4=="frames/s," {all+=$3; if ($1>=t0 && $1<=t1) {f+=$3; b+=$5}}
  END{printf "frames in window: %d (%d bytes); all frames: %d\n", f, b, all}' "$work/tablet.log"
[ -n "$keep" ] && echo "logs: $work"
exit 0
