#!/bin/sh
# Gestures as a new user meets them: the application on a 1024 x 768 Xvfb with openbox, an xev
# window under the pointer as the client, tablet-sim as a new tablet (its approval given with
# Return). `run --gestures` must give the client wheel-up presses for the 40-point pan (four, then
# the momentum tail's), Control held over exactly three wheel-up presses for the pinch to +0.3, and
# nothing for the rotation (its Debug line is checked by the unit tests); `run --relative-mouse`
# must print the server's answer and move the pointer by its three steps of (20, 10) points (one
# point a pixel on this screen).
# Usage: app_gestures.sh TESSARON_DRENNOR TABLET_SIM. Exit 0 pass, 1 fail, 77 skipped.
set -u
app=$1
tablet=$2
for tool in Xvfb openbox xev xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: needs $tool"; exit 77; }
done

work=$(mktemp -d /tmp/drennor-gestures-XXXXXX)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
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
pids="$pids $!"
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
exec 3>&-
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=:$(cat "$work/display")
export DISPLAY
openbox >/dev/null 2>&1 &
pids="$pids $!"

mkdir -p "$work/app/config" "$work/app/state" "$work/app/data" "$work/app/cache" "$work/tablet"
guard_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
env HOME="$work/app" XDG_CONFIG_HOME="$work/app/config" XDG_STATE_HOME="$work/app/state" \
  XDG_DATA_HOME="$work/app/data" XDG_CACHE_HOME="$work/app/cache" TESSARON_DRENNOR_GUARD_PORT="$guard_port" \
  NO_COLOR=1 "$app" >"$work/app.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do grep -q "Server: server manager online" "$work/app.log" && break; sleep 0.2; done
grep -q "Server: server manager online" "$work/app.log" || fail "the application did not come online"

xev -geometry 900x600+50+80 -event mouse -event keyboard >"$work/xev.log" 2>&1 &
pids="$pids $!"
sleep 1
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

visit --gestures || fail "tablet-sim run --gestures failed: $(tail -3 "$work/tablet.log")"
sleep 1
# The client's events in order, one word each: b4 (a wheel-up press), C (Control down), c (up).
events=$(awk '
  /^ButtonPress/ { press = 1; next }
  /^KeyPress/ { key = "down"; next }
  /^KeyRelease/ { key = "up"; next }
  press && /button [0-9]+/ { match($0, /button [0-9]+/); printf "b%s ", substr($0, RSTART + 7, RLENGTH - 7); press = 0 }
  key != "" && /Control_L/ { printf "%s ", key == "down" ? "C" : "c"; key = "" }
  key != "" && /keycode/ { key = "" }
' "$work/xev.log")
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
[ "$(echo "$pan" | wc -w)" -ge 5 ] || fail "expected the pan's four wheel presses and a momentum tail, got: $pan"
[ -z "$(echo "$pan" | tr ' ' '\n' | grep -v '^b4$' | grep -v '^$')" ] || fail "the pan pressed other buttons: $pan"
[ "$(echo "$pinch" | xargs)" = "b4 b4 b4" ] || fail "expected three wheel-up presses under Control, got: $pinch"
[ -z "$(echo "$after" | xargs)" ] || fail "the rotation posted: $after"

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

echo "PASS"
rm -rf "$work"
