# Sourced by the application's tests on the peer-to-peer link: an Xvfb of its own, tessaron-drennor
# as a user who connected before (in this namespace), `tablet-sim p2p` in the link's other one,
# the approval alert, and what to print when a step fails. The caller sets app_bin, sim and
# known_user.
. "$(dirname "$0")/../p2p_link_steps.sh"
for tool in Xvfb xdotool avahi-browse; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done
work=$(mktemp -d /tmp/app-p2p-test.XXXXXX)
xvfb_pid=
app_pid=
tablet_pid=
cleanup() {
  [ -n "$tablet_pid" ] && kill -9 "$tablet_pid" 2>/dev/null
  if [ -n "$app_pid" ]; then kill -9 "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  [ -f "$work/tablet.out" ] && { echo "== tablet.out"; tail -n 30 "$work/tablet.out"; }
  echo "== app.log (peer-to-peer and connection lines)"
  grep -E "P2P|p2p|awdl0|pairing|hostDidConnect|Shutting|Shut down|dnssd" "$work/app.log" | tail -n 40
  echo "== app.log, its end ($(wc -l <"$work/app.log") lines; the application $(kill -0 "$app_pid" 2>/dev/null && echo runs || echo "has ended"))"
  tail -n 15 "$work/app.log"
  [ -n "$app_pid" ] && thread_stacks "$app_pid"
  echo "== services the link's other side sees"
  timeout 10 $SORVIK_P2P_ENTER_B avahi-browse -apt 2>&1 | tail -n 20
  exit 1
}
alert() { DISPLAY=$display xdotool search --name ' wants to connect$' 2>/dev/null | head -n 1; }

# The server writes its display number once it accepts connections.
start_app() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
  xvfb_pid=$!
  wait_for '[ -s "$work/display" ]' 100 || fail "no Xvfb"
  display=":$(head -n 1 "$work/display")"
  sh "$known_user" "$work/app/config"
  env DISPLAY="$display" HOME="$work/app" XDG_CONFIG_HOME="$work/app/config" XDG_STATE_HOME="$work/app/state" \
    XDG_DATA_HOME="$work/app/data" XDG_CACHE_HOME="$work/app/cache" NO_COLOR=1 "$app_bin" >"$work/app.log" 2>&1 &
  app_pid=$!
}
# `tablet-sim p2p` in the background, with folders of its own kept across visits (one identity).
start_tablet() {
  $SORVIK_P2P_ENTER_B env XDG_DATA_HOME="$work/tablet/data" XDG_STATE_HOME="$work/tablet/state" \
    XDG_CONFIG_HOME="$work/tablet/config" "$sim" p2p --interface awdl0 >"$work/tablet.out" 2>"$work/tablet.err" &
  tablet_pid=$!
}
# Waits for the visit to end and checks what the tablet printed.
visit_passed() {
  finish_within "$tablet_pid" 90
  local rc=$?
  tablet_pid=
  [ "$rc" = 0 ] || fail "the visit failed ($rc)"
  for line in "pairing: approved" "session data: helloTessaron answered" "input acknowledged" "disconnected"; do
    grep -q "$line" "$work/tablet.out" || fail "the tablet did not print \"$line\""
  done
}
# Return on the approval alert.
allow_on_alert() {
  wait_for '[ -n "$(alert)" ]' 300 || fail "no approval alert"
  local id
  id=$(alert)
  DISPLAY=$display xdotool windowraise "$id" windowfocus --sync "$id" key --clearmodifiers Return
}
