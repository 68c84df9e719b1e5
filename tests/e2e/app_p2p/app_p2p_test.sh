#!/usr/bin/env bash
# tessaron-drennor (a user who connected before, on an Xvfb of its own, in this namespace) and
# `tablet-sim p2p` in the link's other namespace: the application advertises its coordinator on
# awdl0, the new tablet raises the approval alert, Return allows it and the visit passes over the
# external socket; quitting shuts peer-to-peer discovery down before the host goes.
#
# Usage: app_p2p_test.sh APP TABLET_SIM KNOWN_USER_SCRIPT   (under scripts/with-p2p-link.sh; 77 = skipped)
set -uo pipefail
app_bin=$1
sim=$2
known_user=$3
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
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
wait_for '[ -s "$work/display" ]' 100 || fail "no Xvfb"
display=":$(head -n 1 "$work/display")"

sh "$known_user" "$work/app/config"
env DISPLAY="$display" HOME="$work/app" XDG_CONFIG_HOME="$work/app/config" XDG_STATE_HOME="$work/app/state" \
  XDG_DATA_HOME="$work/app/data" XDG_CACHE_HOME="$work/app/cache" NO_COLOR=1 "$app_bin" >"$work/app.log" 2>&1 &
app_pid=$!

step "the application advertises its coordinator on the link"
wait_for advertised 600 || fail "no advertisement"

step "a new tablet raises the approval alert; Return allows it"
$SORVIK_P2P_ENTER_B env XDG_DATA_HOME="$work/tablet/data" XDG_STATE_HOME="$work/tablet/state" \
  XDG_CONFIG_HOME="$work/tablet/config" "$sim" p2p --interface awdl0 >"$work/tablet.out" 2>"$work/tablet.err" &
tablet_pid=$!
wait_for '[ -n "$(alert)" ]' 300 || fail "no approval alert"
id=$(alert)
DISPLAY=$display xdotool windowraise "$id" windowfocus --sync "$id" key --clearmodifiers Return
finish_within "$tablet_pid" 90
rc=$?
tablet_pid=
[ "$rc" = 0 ] || fail "the visit failed ($rc)"
for line in "pairing: approved" "session data: helloTessaron answered" "input acknowledged" "disconnected"; do
  grep -q "$line" "$work/tablet.out" || fail "the tablet did not print \"$line\""
done
grep -q "Showing pairing approval alert for \`P2P\`" "$work/app.log" || fail "the alert was not the peer-to-peer one"
grep -q "Server: hostDidConnect" "$work/app.log" || fail "the application did not see the tablet connect"

step "quitting shuts discovery down before the host goes"
kill -TERM "$app_pid"
finish_within "$app_pid" 30
rc=$?
app_pid=
[ "$rc" = 0 ] || fail "the application ended with $rc"
grep -q "Shutting down P2P discovery" "$work/app.log" || fail "discovery was not shut down"
grep -q "Shut down. Bye!" "$work/app.log" || fail "no orderly end"
echo "PASS"
