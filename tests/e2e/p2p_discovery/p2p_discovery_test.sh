#!/usr/bin/env bash
# p2p-host (the application's host with its discovery manager, in this namespace) and
# `tablet-sim p2p` in the link's other namespace: the first visit is asked about and answered y
# on the host's standard input, the runtime is reported available on connection type 3 and the
# visit passes over the external socket; a second visit asks nothing; a killed tablet is reported
# unavailable and the advertisement returns after the 5.0 s restart; `off` withdraws the
# advertisement and `on` restores it; the host has no socket in the root namespace.
#
# Usage: p2p_discovery_test.sh P2P_HOST TABLET_SIM   (under scripts/with-p2p-link.sh; 77 = skipped)
set -uo pipefail
host_bin=$1
sim=$2
. "$(dirname "$0")/../p2p_link_steps.sh"
work=$(mktemp -d /tmp/p2p-discovery-test.XXXXXX)
host_pid=
tablet_pid=
cleanup() {
  [ -n "$tablet_pid" ] && kill -9 "$tablet_pid" 2>/dev/null
  exec 3>&- 2>/dev/null
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null; wait "$host_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out; do echo "== $f"; tail -n 40 "$f"; done
  echo "== host.err (discovery lines)"
  grep -E "P2P|Discovery|discovery|SetConnectivityEnabled" "$work/host.err" | tail -n 40
  exit 1
}
count() { grep -c -- "$1" "$2" 2>/dev/null || true; }
tablet() {
  local name=$1
  shift
  $SORVIK_P2P_ENTER_B env XDG_DATA_HOME="$work/tablet/data" XDG_STATE_HOME="$work/tablet/state" \
    XDG_CONFIG_HOME="$work/tablet/config" "$sim" p2p --interface awdl0 "$@" >"$work/$name.out" 2>"$work/$name.err" &
  tablet_pid=$!
}
finish_tablet() {
  finish_within "$tablet_pid" 90
  local rc=$?
  tablet_pid=
  return $rc
}
say() { echo "$1" >&3; }

mkfifo "$work/in"
env XDG_DATA_HOME="$work/host/data" XDG_STATE_HOME="$work/host/state" XDG_CONFIG_HOME="$work/host/config" \
  "$host_bin" <"$work/in" >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
exec 3>"$work/in"
wait_for 'grep -q "p2p-host: started" "$work/host.out"' 200 || fail "p2p-host did not start"
step "the coordinator service is advertised on the link"
wait_for advertised 600 || fail "no advertisement"

step "first visit: the prompt is answered y"
tablet first
wait_for 'grep -q "approve? \[y/n\]" "$work/host.out"' 300 || fail "no pairing prompt"
say y
finish_tablet || fail "the first visit failed"
for line in "pairing: approved" "session data: helloTessaron answered" "input acknowledged" "disconnected"; do
  grep -q "$line" "$work/first.out" || fail "the tablet did not print \"$line\""
done
grep -q "^external socket runtime: YES type 3$" "$work/host.out" || fail "the runtime was not reported available on type 3"
grep -q "^connected: Peer-to-Peer WiFi" "$work/host.out" || fail "the host did not connect over the link"

step "after the session the advertisement returns"
wait_for 'grep -q "^disconnected$" "$work/host.out"' 300 || fail "the host did not see the session end"
wait_for advertised 600 || fail "no advertisement after the first visit"

step "second visit: nothing is asked"
tablet second
finish_tablet || fail "the second visit failed"
[ "$(count 'approve? \[y/n\]' "$work/host.out")" = 1 ] || fail "the second visit was asked about"
grep -q "pairing: approved" "$work/second.out" || fail "the second visit was not approved"

step "a killed tablet: NO, and the advertisement is back after the 5.0 s restart"
wait_for advertised 600 || fail "no advertisement before the third visit"
connected=$(count "^connected: " "$work/host.out")
nos=$(count "^external socket runtime: NO type 3$" "$work/host.out")
restarts=$(count "Will restart P2P discovery in 5.0s" "$work/host.err")
tablet killed --idle 60
wait_for '[ "$(count "^connected: " "$work/host.out")" -gt "$connected" ]' 300 || fail "the third visit did not connect"
kill -9 "$tablet_pid"
wait "$tablet_pid" 2>/dev/null
tablet_pid=
wait_for '[ "$(count "^external socket runtime: NO type 3$" "$work/host.out")" -gt "$nos" ]' 600 ||
  fail "the lost runtime was not reported unavailable"
wait_for '[ "$(count "Will restart P2P discovery in 5.0s" "$work/host.err")" -gt "$restarts" ]' 600 ||
  fail "no restart was scheduled"
wait_for advertised 600 || fail "no advertisement after the killed visit"

step "off withdraws the advertisement, on restores it"
say off
wait_for '! advertised' 600 || fail "off left the advertisement"
grep -q "SetConnectivityEnabled Setting connectivity to false" "$work/host.err" || fail "off did not reach the server manager"
say on
wait_for advertised 600 || fail "on did not restore the advertisement"
grep -q "SetConnectivityEnabled Informed core to set connectivity to true" "$work/host.err" || fail "on did not reach the server manager"

step "nothing in the root namespace"
root=$(nsenter --net=/proc/1/ns/net ss -H -anp 2>/dev/null | grep -c "pid=$host_pid," || true)
[ "$root" = 0 ] || fail "the host has $root sockets in the root namespace"
echo PASS
