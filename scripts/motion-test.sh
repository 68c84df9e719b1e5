#!/usr/bin/env bash
# Full-screen motion, measured as a new user would see it: a private Xvfb at 1920x1080x24 whose
# whole screen a small X11 program redraws 60 times a second, `server-runner --video` and
# `tablet-sim video --size 1920x1080` on loopback, the pairing answered, every process pinned
# (taskset) to the given cores. After 15 s of warm-up (the byte budget climbs from its start
# meanwhile) it measures SECONDS and prints the frames a second the tablet received, and for the
# runner, the tablet, Xvfb and the picture their processor time (utime + stime of /proc/PID/stat)
# as cores and per received frame.
#
#   scripts/motion-test.sh SECONDS [--cpus LIST] [--content flat|noise|scroll] [--server runner|app] [--keep DIR]
#
# --server app runs tessaron-drennor in place of the runner (a known user's defaults, the tablet's
# approval alert answered with Return, scripts/lib/app-session.sh) and prints the same figures for it.
# --cpus: a taskset list (default 10,11); --content: what moves (default scroll; see
# scripts/lib/moving-picture.c); --keep leaves the logs in DIR. Needs Xvfb, a C compiler with the
# X11 headers, taskset (scripts/install-deps.sh). SORVIK_BUILD names a build directory, else
# build/$SORVIK_PRESET (default ci); the two programs are built when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/video-session.sh
source scripts/lib/app-session.sh

usage() {
  echo "usage: scripts/motion-test.sh SECONDS [--cpus LIST] [--content flat|noise|scroll] [--server runner|app]" \
       "[--keep DIR]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
seconds=$1
shift
cpus=10,11
content=scroll
keep=""
server=runner
while [ $# -gt 0 ]; do
  case $1 in
    --cpus) [ $# -ge 2 ] || usage; cpus=$2; shift 2 ;;
    --content) [ $# -ge 2 ] || usage; content=$2; shift 2 ;;
    --keep) [ $# -ge 2 ] || usage; keep=$2; shift 2 ;;
    --server) [ $# -ge 2 ] || usage; server=$2; shift 2 ;;
    *) usage ;;
  esac
done
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "SECONDS: a whole number, at least 1" >&2
  exit 2
fi
[[ $cpus =~ ^[0-9,-]+$ ]] || { echo "--cpus: a taskset list" >&2; exit 2; }
case $content in flat | noise | scroll) ;; *) echo "--content: flat, noise or scroll" >&2; exit 2 ;; esac
case $server in runner | app) ;; *) echo "--server: runner or app" >&2; exit 2 ;; esac
for tool in Xvfb cc taskset ss; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh" >&2; exit 1; }
done

warm_up=15
video_session_programs
[ "$server" = runner ] || app_session_program

work=$(mktemp -d /tmp/motion-test.XXXXXX)
pids=()
picture_pid=""
runner_pid=""
cleanup() {
  local pid
  # The picture first, so that it prints what it drew; the runner by Ctrl-C, so that it stops cleanly.
  [ -z "$picture_pid" ] || { kill -TERM "$picture_pid" 2>/dev/null || true; wait "$picture_pid" 2>/dev/null || true; }
  [ -z "$runner_pid" ] || { kill -INT "$runner_pid" 2>/dev/null || true; wait "$runner_pid" 2>/dev/null || true; }
  [ ! -s "$work/tablet.pid" ] || kill "$(cat "$work/tablet.pid")" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp -r "$work"/. "$keep"/
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pinned=(taskset -c "$cpus")

# A port nobody listens on, so that runs beside other sessions' runners do not meet them.
port=""
for candidate in $(seq $((45000 + $$ % 4000)) 49999) $(seq 45000 49999); do
  if [ -z "$(ss -Htuln "sport = :$candidate")" ]; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "no free port" >&2; exit 1; }

video_session_build_picture "$work"
video_session_start_xvfb "$work" 1920x1080x24 "${pinned[@]}"
xvfb_pid=${pids[-1]}
# Mapped raised over what is on the screen: after the application's windows, whose waiting window
# would hide it from the capture.
start_picture() {
  DISPLAY=$display "${pinned[@]}" "$work/moving-picture" --content "$content" >"$work/picture.log" 2>&1 &
  picture_pid=$!
}
[ "$server" = app ] || start_picture

if [ "$server" = runner ]; then
  video_session_answers "$work"
  env DISPLAY="$display" XDG_DATA_HOME="$work/server/data" XDG_STATE_HOME="$work/server/state" \
    XDG_CONFIG_HOME="$work/server/config" XDG_CACHE_HOME="$work/server/cache" \
    "${pinned[@]}" "$runner" --video --port "$port" <"$work/answers" >"$work/runner.log" 2>&1 &
  runner_pid=$!
  video_session_wait_lines "$work/runner.log" "^QrCodeGenerated: " 1 30 ||
    { echo "the runner did not start:" >&2; tail -20 "$work/runner.log" >&2; exit 1; }
  address=127.0.0.1:$port
else
  # The application listens on its own port; its log stands where the runner's would.
  app_session_start "$work" "$display" "${pinned[@]}" || exit 1
  runner_pid=$app_pid
  ln -sf app.log "$work/runner.log"
  address=127.0.0.1
fi

# Each line of the tablet stamped with the wall clock when it arrived: its "frames/s" lines come
# about a second apart, not exactly, so the rate is worked out from the stamps.
(
  env XDG_DATA_HOME="$work/tablet/data" XDG_STATE_HOME="$work/tablet/state" XDG_CONFIG_HOME="$work/tablet/config" \
    XDG_CACHE_HOME="$work/tablet/cache" "${pinned[@]}" "$tablet" video "$address" --size 1920x1080 \
    --seconds $((warm_up + seconds + 3)) 2>&1 &
  echo $! >"$work/tablet.pid"
  wait
) | {
  taskset -cp "$cpus" "$BASHPID" >/dev/null
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done
} >"$work/tablet.log" &
pids+=($!)
video_session_wait_lines "$work/tablet.log" "^[0-9.]+ started$" 1 60 ||
  { echo "the video did not start:" >&2; tail -n 20 "$work/tablet.log" "$work/runner.log" >&2; exit 1; }
tablet_pid=$(cat "$work/tablet.pid")
if [ "$server" = app ]; then
  sleep 2  # the application's windows settle once the tablet is connected
  start_picture
fi
sleep "$warm_up"

# One sample: the wall clock, then each process's processor ticks, then the runner's context switches.
sample() {
  local pid
  printf '%s' "$EPOCHREALTIME"
  for pid in "$runner_pid" "$tablet_pid" "$xvfb_pid" "$picture_pid"; do printf ' %s' "$(video_session_cpu_ticks "$pid")"; done
  printf ' %s\n' "$(video_session_context_switches "$runner_pid")"
}
alive() {
  local pid
  for pid in "$runner_pid" "$tablet_pid" "$xvfb_pid" "$picture_pid"; do
    [ -e "/proc/$pid/stat" ] && continue
    echo "a process ended before the measurement did:" >&2
    tail -n 5 "$work/runner.log" "$work/tablet.log" "$work/picture.log" >&2
    exit 1
  done
}
alive
read -r t0 runner0 tablet0 xvfb0 picture0 switches0 <<<"$(sample)"
sleep "$seconds"
alive
read -r t1 runner1 tablet1 xvfb1 picture1 switches1 <<<"$(sample)"
kill -TERM "$picture_pid" 2>/dev/null || true
wait "$picture_pid" 2>/dev/null || true
picture_pid=""

# --- what was measured ---
hz=$(getconf CLK_TCK)
# Frames of the "frames/s" lines stamped within the window, over the time between the first and the
# last of them (the first line's frames came before the window).
read -r frames bytes span lowest highest <<<"$(awk -v t0="$t0" -v t1="$t1" '
  $2 == "video:" && $4 == "frames/s," && $1 >= t0 && $1 <= t1 {
    if (first == "") { first = $1 } else {
      frames += $3; bytes += $5; if (lowest == "" || $3 < lowest) lowest = $3; if ($3 > highest) highest = $3 }
    last = $1 }
  END { printf "%d %d %.3f %s %s\n", frames, bytes, last - first, lowest == "" ? "-" : lowest, highest == "" ? "-" : highest }' \
  "$work/tablet.log")"
elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
cores() { awk -v d="$(($2 - $1))" -v hz="$hz" -v s="$elapsed" 'BEGIN { printf "%.2f", d / hz / s }'; }
per_frame() {
  awk -v d="$(($2 - $1))" -v hz="$hz" -v s="$elapsed" -v fps="$fps" \
    'BEGIN { if (fps > 0) printf "%.1f", 1000 * d / hz / s / fps; else printf "-" }'
}
fps=$(awk -v f="$frames" -v s="$span" 'BEGIN { printf "%.1f", (s > 0 ? f / s : 0) }')
runner_cores=$(cores "$runner0" "$runner1")

echo "motion: $content, 1920x1080 redrawn at 60 Hz, $seconds s measured after ${warm_up} s, cores $cpus"
sed -n 's/^[0-9.]* \(interface: .*\)/\1/p' "$work/tablet.log" | head -1
echo "frames a second received by the tablet: $fps (seconds: lowest ${lowest}, highest ${highest})," \
     "$(awk -v b="$bytes" -v f="$frames" 'BEGIN { printf "%.0f", (f > 0 ? b / f / 1000 : 0) }') KB a frame"
echo "$server: $runner_cores cores, $(per_frame "$runner0" "$runner1") ms a frame," \
     "$(awk -v n="$((switches1 - switches0))" -v s="$elapsed" -v fps="$fps" \
        'BEGIN { printf "%.0f", (fps > 0 ? n / s / fps : 0) }') context switches a frame"
echo "tablet: $(cores "$tablet0" "$tablet1") cores, $(per_frame "$tablet0" "$tablet1") ms a frame"
echo "Xvfb: $(cores "$xvfb0" "$xvfb1") cores; moving picture: $(cores "$picture0" "$picture1") cores"
cat "$work/picture.log"
# The picture lag of the window: the median of the tablet's per-second medians.
awk -v t0="$t0" -v t1="$t1" '$2 == "video:" && $1 >= t0 && $1 <= t1 && $(NF - 2) == "lag" { print $(NF - 1) }' \
  "$work/tablet.log" | sort -n |
  awk '{ v[NR] = $1 } END { if (NR) printf "picture lag: median %d ms\n", v[int((NR + 1) / 2)]; else print "picture lag: no stamped pictures" }'
if awk -v f="$fps" -v c="$runner_cores" 'BEGIN { exit !(f >= 50 && c < 1) }'; then
  echo "held: at least 50 frames a second with the $server under one core"
else
  echo "not held: the goal is at least 50 frames a second with the $server under one core"
fi
