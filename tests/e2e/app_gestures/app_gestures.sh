#!/bin/sh
# Gestures as a new user meets them: the application on a 1024 x 768 Xvfb with openbox, an xev
# window under the pointer as the client, tablet-sim as a new tablet (its approval given with
# Return). `run --gestures` must give the client wheel-up presses for the 40-point pan (four, then
# the momentum tail's), Control held over exactly three wheel-up presses for the pinch to +0.3, and
# nothing for the rotation (its Debug line is checked by the unit tests); `run --relative-mouse`
# must print the server's answer and move the pointer by its three steps of (20, 10) points (one
# point a pixel on this screen). Then the application starts again with a rendering table naming
# the client ("xev") a space-key pan program, and the same pan must hold the space bar around a
# drag of button 1.
# Last the application once more, with the pen's stroke leaving the pointer at its end (768, 384),
# over a window of its own right of the middle: the pan must scroll the window under the fingers
# (its wheel-up presses there, none on the right) and bring the pointer back where the pen left it
# after its tail; then, for a full-screen client known as Krita
# (the table's "org.kde.krita", a legacy pinch with Control and a legacy rotation of 15°),
# `run --steps` must give at least five wheel-up presses under Control for the spread to +50 %,
# six wheel presses for the turn of 90° and then the mouse's back and forward as buttons 8 and 9.
# Usage: app_gestures.sh TESSARON_DRENNOR TABLET_SIM. Exit 0 pass, 1 fail, 77 skipped.
set -u
app=$1
tablet=$2
for tool in Xvfb openbox xev xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: needs $tool"; exit 77; }
done

work=$(mktemp -d /tmp/drennor-gestures-XXXXXX)
# Newest first: each process ends, and is waited for, before those it runs on (the application
# before the X server, whose loss would leave it hanging in exit).
pids=""
cleanup() {
  for pid in $pids; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "kept $work"
  trap - EXIT
  cleanup
  exit 1
}

# A display number the server picks itself.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids="$! $pids"
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
exec 3>&-
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=:$(cat "$work/display")
export DISPLAY
openbox >/dev/null 2>&1 &
pids="$! $pids"

mkdir -p "$work/app/config" "$work/app/state" "$work/app/data" "$work/app/cache" "$work/tablet"
sh "$(dirname "$0")/../app_onboarding/store_known_user.sh" "$work/app/config"
guard_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# Starts the application (extra environment as arguments) and waits until it is online.
start_app() {
  : >"$work/app.log"
  env HOME="$work/app" XDG_CONFIG_HOME="$work/app/config" XDG_STATE_HOME="$work/app/state" \
    XDG_DATA_HOME="$work/app/data" XDG_CACHE_HOME="$work/app/cache" TESSARON_DRENNOR_GUARD_PORT="$guard_port" \
    NO_COLOR=1 "$@" "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
  pids="$app_pid $pids"
  for _ in $(seq 100); do grep -q "Server: server manager online" "$work/app.log" && break; sleep 0.2; done
  grep -q "Server: server manager online" "$work/app.log" || fail "the application did not come online"
}
# A known user's discovery window shows 0.5 s after the boot and takes the focus; moved almost off
# the screen, it leaves the client's window and the points the tablet touches uncovered.
await_onboarding() {
  local board=
  for _ in $(seq 50); do
    board=$(xdotool search --onlyvisible --name '^Tessaron Drennor Onboarding$' 2>/dev/null | head -1)
    [ -n "$board" ] && break
    sleep 0.2
  done
  [ -n "$board" ] || fail "the onboarding window did not show"
  sleep 0.3
  xdotool windowmove "$board" 1000 740
}
start_app
await_onboarding

xev -geometry 900x600+50+80 -event mouse -event keyboard >"$work/xev.log" 2>&1 &
client_pid=$!
pids="$client_pid $pids"
sleep 1
# xev names no class; the application knows a program by it (no process id on the window either).
client=$(xdotool search --name '^Event Tester$' | head -1)
xdotool set_window --classname xev --class Xev "$client"
xdotool mousemove 500 400

# One visit of the tablet; approves the first request it makes.
visit() {
  env XDG_DATA_HOME="$work/tablet/data" XDG_STATE_HOME="$work/tablet/state" XDG_CONFIG_HOME="$work/tablet/config" \
    "$tablet" run 127.0.0.1:44555 "$@" >"$work/tablet.log" 2>&1 &
  visitor=$!
  for _ in $(seq 60); do
    dialog=$(xdotool search --name ' wants to connect$' 2>/dev/null | head -1)
    if [ -n "$dialog" ]; then
      xdotool windowraise "$dialog" windowfocus --sync "$dialog" key --clearmodifiers Return
      break
    fi
    kill -0 "$visitor" 2>/dev/null || break
    sleep 0.5
  done
  wait "$visitor"
}

# Pressed buttons of an xev log, one word each (b4 a wheel-up press), and C/c for Control.
presses() {
  awk '
    /^ButtonPress/ { press = 1; next }
    /^KeyPress/ { key = "down"; next }
    /^KeyRelease/ { key = "up"; next }
    press && /button [0-9]+/ { match($0, /button [0-9]+/); printf "b%s ", substr($0, RSTART + 7, RLENGTH - 7); press = 0 }
    key != "" && /Control_L/ { printf "%s ", key == "down" ? "C" : "c"; key = "" }
    key != "" && /keycode/ { key = "" }
  ' "$1"
}

visit --gestures || fail "tablet-sim run --gestures failed: $(tail -3 "$work/tablet.log")"
sleep 1
# The client's events in order, one word each: b4 (a wheel-up press), C (Control down), c (up).
events=$(presses "$work/xev.log")
echo "client saw: $events"
# Every run first sends its usual input: a pen stroke (button 1) and a scroll of twelve wheel-down
# clicks.
usual="b1 $(printf 'b5 %.0s' $(seq 12))"
case $events in
  "$usual"*) events=${events#"$usual"} ;;
  *) fail "expected the usual stroke and scroll first, got: $events" ;;
esac
pan=${events%%C *}
pinch=${events#*C }
pinch=${pinch%%c*}
after=${events##*c}
# The pan's 40 points are four clicks of 10 pixels. Its lift at 768 points a second leaves a tail of
# v·τ·(1 − 60/2v) = 239.85 pixels (τ = 0.325 s), whole-pixel steps within a pixel of it: 23 or 24
# more clicks. A pan that lost its own clicks, or a tail cut short, gives another count.
count=$(echo "$pan" | wc -w)
[ "$count" -eq 27 ] || [ "$count" -eq 28 ] || fail "expected the pan's four wheel presses and a tail of 23 or 24, got $count: $pan"
[ -z "$(echo "$pan" | tr ' ' '\n' | grep -v '^b4$' | grep -v '^$')" ] || fail "the pan pressed other buttons: $pan"
[ "$(echo "$pinch" | xargs)" = "b4 b4 b4" ] || fail "expected three wheel-up presses under Control, got: $pinch"
[ -z "$(echo "$after" | xargs)" ] || fail "the rotation posted: $after"
# Said once, when the profile asked for the trackpad rotation, not at each gesture.
[ "$(grep -c "Trackpad rotation has no X11 form" "$work/app.log")" -eq 1 ] || fail "the rotation's absence was not said once"

: >"$work/xev.log"
visit --relative-mouse || fail "tablet-sim run --relative-mouse failed: $(tail -3 "$work/tablet.log")"
grep -qx '{"version":1,"relative_mouse":true}' "$work/tablet.log" || fail "no relative-mouse answer"
grep -q "Peer requested relative mouse: 1" "$work/app.log" || fail "the application did not take the request"
sleep 1
# Pointer positions the client saw: three in a row each (20, 10) past the one before.
steps=$(awk '/^MotionNotify/ { motion = 1; next }
  motion && /root:\(/ { match($0, /root:\([-0-9]+,[-0-9]+\)/); print substr($0, RSTART + 6, RLENGTH - 7); motion = 0 }' \
  "$work/xev.log" | awk -F, 'NR > 1 { printf "%d,%d ", $1 - x, $2 - y } { x = $1; y = $2 }')
case " $steps" in
  *" 20,10 20,10 20,10 "*) ;;
  *) fail "expected three relative steps of (20, 10), got: $steps" ;;
esac

# The same pan for a space-key program: the application again, with a rendering table of its own.
kill "$app_pid"
wait "$app_pid" 2>/dev/null
resources=$(cd "$(dirname "$0")/../../../resources" && pwd)
cp -r "$resources" "$work/resources"
python3 - "$work/resources/QXRenderingConfigDefaults.plist" <<'PY' || fail "could not write the test rendering table"
import plistlib, sys
path = sys.argv[1]
with open(path, "rb") as f:
    table = plistlib.load(f)
table["xev"] = {"debugLabel": "Space-key test client", "pan": {"type": "spaceKey"}}
with open(path, "wb") as f:
    plistlib.dump(table, f)
PY
start_app SORVIK_RESOURCES="$work/resources"
await_onboarding
# The client is the active program when the tablet comes (a later activation would switch the
# table in the middle of the tablet's input).
xdotool windowactivate --sync "$client" mousemove 500 400
: >"$work/xev.log"
visit --gestures || fail "tablet-sim run --gestures (space key) failed: $(tail -3 "$work/tablet.log")"
sleep 1
# One word an event: K/k the space bar down/up, bN/rN a button pressed/released, m a run of moves.
events=$(awk '
  /^ButtonPress/ { what = "b"; next }
  /^ButtonRelease/ { what = "r"; next }
  /^KeyPress/ { what = "K"; next }
  /^KeyRelease/ { what = "k"; next }
  /^MotionNotify/ { if (last != "m") printf "m "; last = "m"; next }
  (what == "b" || what == "r") && /button [0-9]+/ {
    match($0, /button [0-9]+/); last = what substr($0, RSTART + 7, RLENGTH - 7); printf "%s ", last; what = "" }
  (what == "K" || what == "k") && /keysym/ { if ($0 ~ /space\)/) { last = what; printf "%s ", what } ; what = "" }
' "$work/xev.log")
echo "client saw (space key): $events"
# (The press may first move the pointer to the pan's point.)
case " $events" in
  *" K b1 m r1 k "* | *" K m b1 m r1 k "*) ;;
  *) fail "expected the space bar held around a drag of button 1, got: $events" ;;
esac
grep -q "Using per-app-config : xev" "$work/app.log" || fail "the application did not take the test table"

kill "$app_pid"
wait "$app_pid" 2>/dev/null
kill "$client_pid" 2>/dev/null
wait "$client_pid" 2>/dev/null
start_app
await_onboarding
# The fingers' window round the middle of the screen, another under the pen's last point.
xev -geometry 300x240+362+300 -event mouse >"$work/fingers.log" 2>&1 &
fingers_pid=$!
pids="$fingers_pid $pids"
xev -geometry 200x200+700+284 -event mouse >"$work/right.log" 2>&1 &
right_pid=$!
pids="$right_pid $pids"
sleep 1
xdotool mousemove 100 80
sleep 0.3
: >"$work/fingers.log"
: >"$work/right.log"
visit --gestures || fail "tablet-sim run --gestures (pointer away) failed: $(tail -3 "$work/tablet.log")"
sleep 1
fingers=$(presses "$work/fingers.log")
right=$(presses "$work/right.log")
echo "fingers' window saw: $fingers"
echo "right window saw: $right"
# The usual scroll is the mouse's, under the pointer: twelve wheel-down clicks on the right, and no more.
[ "$(echo "$right" | xargs)" = "$(printf 'b5 %.0s' $(seq 12) | xargs)" ] || fail "the window under the pointer got the gestures: $right"
# The pan's 27 or 28 wheel-up presses, then the pinch's three at its centre (Control goes to the focus).
count=$(echo "$fingers" | wc -w)
[ "$count" -ge 30 ] && [ "$count" -le 31 ] || fail "the fingers' window did not get the pan's wheel presses: $fingers"
[ -z "$(echo "$fingers" | tr ' ' '\n' | grep -v '^b4$' | grep -v '^$')" ] || fail "the fingers' window got other buttons: $fingers"
# Back where the pen left it: the pointer leaves the fingers' window after the pan's last press for
# (768, 384), before the pinch takes it to its centre.
awk '/^ButtonPress/ { pressed++ }
  /^LeaveNotify/ { getline; if (pressed >= 20 && $0 ~ /root:\(768,384\)/) back = 1 }
  END { exit !back }' "$work/fingers.log" ||
  fail "the pointer did not go back where the pen left it: $(grep -A1 'Notify' "$work/fingers.log" | grep -v '^--' | grep root | tail -6)"
kill "$fingers_pid" "$right_pid" 2>/dev/null
wait "$fingers_pid" "$right_pid" 2>/dev/null

# Krita: a legacy zoom and turn, one wheel click a step, and the mouse's further buttons.
xev -geometry 1024x768+0+0 -event mouse -event keyboard >"$work/krita.log" 2>&1 &
pids="$! $pids"
sleep 1
krita=$(xdotool search --name '^Event Tester$' | head -1)
[ -n "$krita" ] || fail "no full-screen client"
xdotool set_window --classname org.kde.krita --class org.kde.krita "$krita"
# Mapped again, so that its activation is a change the application reads the new class at.
xdotool windowunmap --sync "$krita" windowmap --sync "$krita"
xdotool windowactivate --sync "$krita" mousemove 512 384
sleep 0.5
: >"$work/krita.log"
visit --steps || fail "tablet-sim run --steps failed: $(tail -3 "$work/tablet.log")"
sleep 1
grep -q "Using per-app-config : org.kde.krita" "$work/app.log" || fail "the client was not taken for Krita"
steps=$(presses "$work/krita.log")
echo "Krita client saw: $steps"
steps=${steps#*C }
zoom=${steps%%c*}
rest=${steps#*c}
[ "$(echo "$zoom" | wc -w)" -ge 5 ] || fail "expected at least five wheel-up presses under Control, got: $zoom"
[ -z "$(echo "$zoom" | tr ' ' '\n' | grep -v '^b4$' | grep -v '^$')" ] || fail "the zoom pressed other buttons: $zoom"
turn=${rest%%b8*}
[ "$(echo "$turn" | tr ' ' '\n' | grep -c '^b5$')" -eq 6 ] || fail "expected six wheel presses for the turn of 90 degrees, got: $turn"
case " $rest " in
  *" b8 b9 "*) ;;
  *) fail "expected back and forward as buttons 8 and 9, got: $rest" ;;
esac

echo "PASS"
rm -rf "$work"
