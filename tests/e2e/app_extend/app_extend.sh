#!/bin/sh
# The tablet as an extended display, as a new user meets it: the application on a dummy-driver
# Xorg (1920 x 1080, a screen that can grow) with openbox, tablet-sim's video mode announcing its
# screen on the display-product channel (approved with Return). The X screen must gain the monitor
# "Tessaron Display" 2732 x 2048 right of the first, named with the product's identity, made once
# and kept (no fall-back to Mirror); a test window moved onto it must be in the tablet's picture,
# which shows the whole monitor (PSNR against the xwd crop of that monitor);
# 4 s after the tablet leaves the monitor must be gone and the screen 1920 x 1080 again. Then, on an
# Xvfb whose screen cannot grow: the enable fails with code 2 and 3 s later "displayMode" is 1 (Mirror)
# and the tablet sees the X screen.
# The two pictures of the extended display are kept in the working folder (app_extend-*.png).
# Usage: app_extend.sh TESSARON_DRENNOR TABLET_SIM DUMMY_CONF. Exit 0 pass, 1 fail, 77 skipped.
set -u
app=$1
tablet=$2
conf=$3
for tool in Xorg Xvfb openbox xdotool xwd xrandr xprop convert compare xlogo; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: needs $tool"; exit 77; }
done
[ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ] || { echo "skipped: needs xserver-xorg-video-dummy"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "skipped: the dummy-driver Xorg needs root here"; exit 77; }

work=$(mktemp -d /tmp/drennor-extend-XXXXXX)
pids=""
# The last started first: the X servers go after their clients (an application whose server
# vanished first can hang in its exit).
cleanup() {
  reversed=""
  for pid in $pids; do reversed="$pid $reversed"; done
  for pid in $reversed; do
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*"
  echo "--- application log (tail)"; tail -40 "$work/app.log" 2>/dev/null
  echo "kept $work"
  trap - EXIT
  cleanup
  exit 1
}
# Waits up to $1 tenths of a second for the command after it to succeed.
within() {
  tenths=$1
  shift
  for _ in $(seq "$tenths"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
browse=127.0.0.1
[ "${SORVIK_TEST_AVAHI:-}" = loopback ] && browse=--browse

start_xorg() {
  for n in $(seq 170 199); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xorg ":$n" -config "$conf" -noreset -nolisten tcp -logfile "$work/xorg.log" >/dev/null 2>&1 &
    xorg=$!
    pids="$pids $xorg"
    if within 100 env DISPLAY=":$n" xdpyinfo; then DISPLAY=":$n"; return 0; fi
  done
  return 1
}
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  pids="$pids $!"
  within 50 test -s "$work/display"
  exec 3>&-
  [ -s "$work/display" ] || return 1
  DISPLAY=:$(cat "$work/display")
}

# The server's fixed ports, free (another run's server may still be ending).
ports_free() {
  python3 -c 'import socket
for kind, port in ((socket.SOCK_DGRAM, 44555), (socket.SOCK_STREAM, 44557)):
    s = socket.socket(socket.AF_INET, kind); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("0.0.0.0", port)); s.close()'
}
# One application run in fresh folders on $DISPLAY, logging to $work/$1.log.
launch() {
  within 1200 ports_free || fail "the server's ports stay taken"
  rm -rf "$work/app"
  mkdir -p "$work/app/config" "$work/app/state" "$work/app/data" "$work/app/cache"
  sh "$(dirname "$0")/../app_onboarding/store_known_user.sh" "$work/app/config"
  guard_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  env DISPLAY="$DISPLAY" HOME="$work/app" XDG_CONFIG_HOME="$work/app/config" XDG_STATE_HOME="$work/app/state" \
    XDG_DATA_HOME="$work/app/data" XDG_CACHE_HOME="$work/app/cache" TESSARON_DRENNOR_GUARD_PORT="$guard_port" \
    NO_COLOR=1 "$app" >"$work/$1.log" 2>&1 &
  app_pid=$!
  pids="$pids $app_pid"
  ln -sf "$work/$1.log" "$work/app.log"
  # The engine waits while another server on this machine holds its mutex.
  within 1200 grep -q "Server: server manager online" "$work/$1.log" || fail "the application did not come online"
  # A known user's discovery window shows 0.5 s after the boot; moved almost off the bottom-left
  # corner, it stays out of the pictures compared here.
  within 100 xdotool search --onlyvisible --name '^Tessaron Drennor Onboarding$' >/dev/null 2>&1 ||
    fail "the onboarding window did not show"
  sleep 0.3
  xdotool search --onlyvisible --name '^Tessaron Drennor Onboarding$' 2>/dev/null | head -1 |
    xargs -r -I{} xdotool windowmove {} -620 1050
}
# The tablet watching as a display product until killed; approves its first request.
visit() {
  mkdir -p "$work/tablet"
  env DISPLAY="$DISPLAY" XDG_DATA_HOME="$work/tablet/data" XDG_STATE_HOME="$work/tablet/state" \
    XDG_CONFIG_HOME="$work/tablet/config" \
    "$tablet" video "$browse" --display-product --size 1366x1024 --out "$work/$1.png" >"$work/$1-tablet.log" 2>&1 &
  visitor=$!
  for _ in $(seq 120); do
    dialog=$(xdotool search --name ' wants to connect$' 2>/dev/null | head -1)
    if [ -n "$dialog" ]; then
      xdotool windowraise "$dialog" windowfocus --sync "$dialog" key --clearmodifiers Return 2>/dev/null
      sleep 1
      xdotool search --name ' wants to connect$' >/dev/null 2>&1 || break
      continue
    fi
    grep -q '^started' "$work/$1-tablet.log" && break
    kill -0 "$visitor" 2>/dev/null || fail "tablet-sim ended: $(tail -3 "$work/$1-tablet.log")"
    sleep 0.5
  done
  within 300 grep -q '^started' "$work/$1-tablet.log" || fail "the tablet's video did not start"
}
psnr() { compare -metric PSNR "$1" "$2" null: 2>&1 | cut -d' ' -f1; }

# --- Extend on the dummy-driver Xorg.
start_xorg || fail "the dummy-driver Xorg did not start"
export DISPLAY
openbox >/dev/null 2>&1 &
pids="$pids $!"
launch extend
visit ext
monitor_listed() { xrandr --listmonitors | grep -q "Tessaron Display.* 2732/[0-9]*x2048/[0-9]*+1920+0 "; }
within 300 monitor_listed || fail "no Tessaron Display monitor: $(xrandr --listmonitors)"
xrandr --listmonitors
identity=$(xprop -root _TESSARON_VIRTUAL_DISPLAYS)
echo "$identity"
echo "$identity" | grep -q "= [0-9]*, 61167, 61166, 1, 60000$" || fail "the display's identity is not 0xEEEF, 0xEEEE, 1: $identity"
grep -q "Enabling virtual display with 2732.0 x 2048.0 @ 2.0" "$work/extend.log" || fail "no enable line"
within 100 grep -q "Move Orivane to Vexa Display Success" "$work/extend.log" || fail "the region did not move"

xlogo -geometry 900x700+100+100 -bg '#f08000' -fg '#104010' >/dev/null 2>&1 &
pids="$pids $!"
within 50 xdotool search --class xlogo || fail "no test window"
window=$(xdotool search --class xlogo | head -1)
xdotool windowmove "$window" 2500 600
sleep 2
match=""
for _ in $(seq 60); do
  xwd -root -silent -out "$work/screen.xwd"
  convert "$work/screen.xwd" -crop 2732x2048+1920+0 +repage "$work/monitor.png" 2>/dev/null
  if [ -s "$work/ext.png" ]; then
    size=$(identify -format '%wx%h' "$work/ext.png" 2>/dev/null)
    convert "$work/monitor.png" -resize "$size!" "$work/monitor-sized.png" 2>/dev/null
    value=$(psnr "$work/monitor-sized.png" "$work/ext.png")
    echo "PSNR $value dB ($size)"
    case $value in inf) match=1; break ;; esac
    if [ -n "$value" ] && awk "BEGIN { exit !($value >= 30) }"; then match=1; break; fi
  fi
  sleep 1
done
[ -n "$match" ] || fail "the tablet's picture does not show the extended display (last PSNR ${value:-none})"
# One display for the one arrival, and Extend kept: made twice, the display took the region and
# the video through a string of restarts; refused, it fell back to Mirror.
made=$(grep -c "Enabling virtual display with" "$work/extend.log")
[ "$made" -eq 1 ] || fail "the display was made $made times at the tablet's arrival"
! grep -q "Failed to enable extend mode on init" "$work/extend.log" || fail "Extend fell back to Mirror at the tablet's arrival"
# Kept beside the test (its working folder): what the tablet showed and the monitor as X has it.
cp "$work/ext.png" ./app_extend-ext.png && cp "$work/monitor.png" ./app_extend-monitor.png

kill "$visitor" 2>/dev/null
wait "$visitor" 2>/dev/null
within 150 grep -q "disableDisplay called" "$work/extend.log" || fail "the display was never disabled"
# Four seconds after the host saw the tablet go, not before.
delay=$(python3 - "$work/extend.log" <<'PY'
import re, sys, datetime
def at(pattern):
    for line in open(sys.argv[1], errors="replace"):
        if pattern in line:
            stamp = re.search(r"\d{4}-\d\d-\d\dT[\d:.]+", line).group(0)
            return datetime.datetime.fromisoformat(stamp[:26])
gone, disabled = at("Server: client disconnected"), at("disableDisplay called")
print((disabled - gone).total_seconds() if gone and disabled else -1)
PY
)
echo "disabled ${delay} s after the disconnect"
awk "BEGIN { exit !($delay >= 3.5 && $delay < 6) }" || fail "the display was disabled ${delay} s after the disconnect, not 4"
within 80 sh -c '! xrandr --listmonitors | grep -q "Tessaron Display"' || fail "the monitor is still there: $(xrandr --listmonitors)"
xdpyinfo | grep -q "dimensions: *1920x1080 pixels" || fail "the screen did not get its size back: $(xdpyinfo | grep dimensions)"
kill "$app_pid" 2>/dev/null
wait "$app_pid" 2>/dev/null

# --- Xvfb: its screen cannot grow, so Extend fails and falls back to Mirror.
start_xvfb || fail "Xvfb did not start"
launch mirror
visit mirror
within 150 grep -q "Vexa Session Did Encounter Error: Error applying display settings" "$work/mirror.log" ||
  fail "no enable failure (code 2)"
grep -q "beyond the server's maximum" "$work/mirror.log" || fail "the server's limit is not logged"
within 60 grep -q "Writing displayMode to UserDefaults: Mirror (1)" "$work/mirror.log" || fail "no fallback to Mirror"
within 50 grep -q "Fallback to mirror mode succeeded" "$work/mirror.log" || fail "the fallback did not finish"
grep -q "<key>displayMode</key>" -A1 "$work"/app/config/*/*.plist 2>/dev/null ||
  find "$work/app/config" -type f | xargs grep -l displayMode >/dev/null 2>&1 || fail "displayMode is not stored"
# The tablet shows the region of the X screen that the video service streams.
xlogo -geometry 700x500+500+200 -bg '#f08000' -fg '#104010' >/dev/null 2>&1 &
pids="$pids $!"
match=""
for _ in $(seq 60); do
  rect=$(grep -o 'Source rect : {{[0-9.]*, [0-9.]*}, {[0-9.]*, [0-9.]*}}' "$work/mirror.log" | tail -1 | tr -dc '0-9 .,' |
    awk -F', *' '{ printf "%dx%d+%d+%d", $3, $4, $1, $2 }')
  if [ -n "$rect" ] && [ -s "$work/mirror.png" ]; then
    xwd -root -silent -out "$work/screen.xwd"
    convert "$work/screen.xwd" -crop "$rect" +repage "$work/region.png" 2>/dev/null
    size=$(identify -format '%wx%h' "$work/mirror.png" 2>/dev/null)
    convert "$work/region.png" -resize "$size!" "$work/region-sized.png" 2>/dev/null
    value=$(psnr "$work/region-sized.png" "$work/mirror.png")
    case $value in inf) match=1; break ;; esac
    if [ -n "$value" ] && awk "BEGIN { exit !($value >= 30) }"; then match=1; break; fi
  fi
  sleep 1
done
echo "Mirror: region $rect, PSNR ${value:-none} dB"
[ -n "$match" ] || fail "the tablet does not show the X screen in Mirror (last PSNR ${value:-none})"
echo "PASS"
rm -rf "$work"
