#!/bin/sh
# Arranging the displays as a new user meets it: the application on a dummy-driver Xorg with
# openbox; the tablet (tablet-sim video --display-product --move left) becomes the extended display
# and asks for it left of the screen: "Tessaron Display" at +0+0 with the output to its right, and
# "screen.all_screens" (read by that tablet through state sync while it is there, so not within
# the display's 4 s of grace after it leaves) lists it with vendor 2147483647. A further visit
# with --move right puts it right of the output, whether it comes within those 4 s (the display
# is remade) or after them (the display was released and the output is back at 0, 0). Then on
# Xvfb the list shows one screen and the refused move says why.
# Usage: app_arrange.sh TESSARON_DRENNOR TABLET_SIM DUMMY_CONF. Exit 0 pass, 1 fail, 77 skipped.
set -u
app=$1
tablet=$2
conf=$3
for tool in Xorg Xvfb openbox xdotool xrandr xdpyinfo; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: needs $tool"; exit 77; }
done
[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] || { echo "skipped: needs xserver-xorg-video-dummy"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "skipped: the dummy-driver Xorg needs root here"; exit 77; }

work=$(mktemp -d /tmp/drennor-arrange-XXXXXX)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*"
  echo "--- application log (tail)"; tail -30 "$work/app.log" 2>/dev/null
  echo "kept $work"
  trap - EXIT
  cleanup
  exit 1
}
within() {
  tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
browse=127.0.0.1
[ "${SORVIK_TEST_AVAHI:-}" = loopback ] && browse=--browse
tablet_env() {
  env DISPLAY="$DISPLAY" XDG_DATA_HOME="$work/tablet/data" XDG_STATE_HOME="$work/tablet/state" \
    XDG_CONFIG_HOME="$work/tablet/config" "$tablet" "$@"
}

ports_free() {
  python3 -c 'import socket
for kind, port in ((socket.SOCK_DGRAM, 44555), (socket.SOCK_STREAM, 44557)):
    s = socket.socket(socket.AF_INET, kind); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("0.0.0.0", port)); s.close()'
}
launch() {
  within 1200 ports_free || fail "the server's ports stay taken"
  rm -rf "$work/app"
  mkdir -p "$work/app/config" "$work/app/state" "$work/app/data" "$work/app/cache" "$work/tablet"
  sh "$(dirname "$0")/../app_onboarding/store_known_user.sh" "$work/app/config"
  guard_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  env DISPLAY="$DISPLAY" HOME="$work/app" XDG_CONFIG_HOME="$work/app/config" XDG_STATE_HOME="$work/app/state" \
    XDG_DATA_HOME="$work/app/data" XDG_CACHE_HOME="$work/app/cache" TESSARON_DRENNOR_GUARD_PORT="$guard_port" \
    NO_COLOR=1 "$app" >"$work/$1.log" 2>&1 &
  app_pid=$!
  pids="$pids $app_pid"
  ln -sf "$work/$1.log" "$work/app.log"
  within 300 grep -q "Server: server manager online" "$work/$1.log" || fail "the application did not come online"
}
# The tablet as a display product asking for a move; approves the first connection request.
# Usage: visit NAME DIRECTION SECONDS [VIDEO OPTION]...
visit() {
  name=$1 direction=$2 seconds=$3
  shift 3
  tablet_env video "$browse" --display-product --size 1366x1024 --move "$direction" --seconds "$seconds" "$@" \
    >"$work/$name-tablet.log" 2>&1 &
  visitor=$!
  for _ in $(seq 120); do
    dialog=$(xdotool search --name ' wants to connect$' 2>/dev/null | head -1)
    if [ -n "$dialog" ]; then
      xdotool windowraise "$dialog" windowfocus --sync "$dialog" key --clearmodifiers Return 2>/dev/null
      sleep 1
      continue
    fi
    grep -q '^display product move' "$work/$name-tablet.log" && break
    kill -0 "$visitor" 2>/dev/null || fail "tablet-sim ended: $(tail -3 "$work/$name-tablet.log")"
    sleep 0.5
  done
  within 300 grep -q '^display product move: {"alignment":2,"direction":' "$work/$name-tablet.log" ||
    fail "the tablet sent no move: $(tail -3 "$work/$name-tablet.log")"
}

# --- The dummy-driver Xorg: its screen grows for the extended display.
for n in $(seq 150 169); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xorg ":$n" -config "$conf" -noreset -nolisten tcp -logfile "$work/xorg.log" >/dev/null 2>&1 &
  pids="$pids $!"
  if within 100 env DISPLAY=":$n" xdpyinfo; then DISPLAY=":$n"; break; fi
done
[ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1 || fail "the dummy-driver Xorg did not start"
export DISPLAY
openbox >/dev/null 2>&1 &
pids="$pids $!"
launch arrange
visit left left 8 --get screen.all_screens
left_of_screen() { xrandr --listmonitors | grep -q "Tessaron Display .*+0+0 " &&
  xrandr --listmonitors | grep -q "DUMMY0 1920/[0-9]*x1080/[0-9]*+2732+"; }
within 150 left_of_screen || fail "the display is not left of the screen: $(xrandr --listmonitors)"
xrandr --listmonitors
grep -q "Successfully moved vexa display!" "$work/arrange.log" || fail "no move line"
wait "$visitor" 2>/dev/null
grep '^screen.all_screens = ' "$work/left-tablet.log" >"$work/screens.txt" || fail "no screen list: $(tail -3 "$work/left-tablet.log")"
cat "$work/screens.txt"
grep -q '"localized_name":"Tessaron Display"' "$work/screens.txt" && grep -q '"vendor":2147483647' "$work/screens.txt" ||
  fail "the screen list lacks the product display"
visit right right 8
right_of_screen() { xrandr --listmonitors | grep -q "Tessaron Display .*+1920+" &&
  xrandr --listmonitors | grep -q "DUMMY0 1920/[0-9]*x1080/[0-9]*+0+"; }
within 150 right_of_screen || fail "the display did not go back right: $(xrandr --listmonitors)"
xrandr --listmonitors
wait "$visitor" 2>/dev/null
kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null

# --- Xvfb: one screen, and the refused move says why.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids="$pids $!"
within 50 test -s "$work/display"
exec 3>&-
DISPLAY=:$(cat "$work/display")
launch xvfb
visit xvfb left 6
within 100 grep -q "Couldn't find Vexa display to move" "$work/xvfb.log" || fail "the refused move is not explained"
wait "$visitor" 2>/dev/null
tablet_env run "$browse" --get screen.all_screens >"$work/screens-xvfb.txt" 2>&1
count=$(grep -o '"display_id"' "$work/screens-xvfb.txt" | wc -l)
[ "$count" -eq 1 ] || fail "Xvfb lists $count screens: $(cat "$work/screens-xvfb.txt")"
echo "PASS"
rm -rf "$work"
