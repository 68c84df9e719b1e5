#!/usr/bin/env bash
# A tablet on the peer-to-peer link against p2p-host (this namespace) with `tablet-sim p2p` in the
# link's other one: a denied tablet leaves the host without a new UDP socket; an approved one makes
# the visit after 3 s of idling, and the runtime reports resolved once; a tablet whose session data
# comes from a second address of its side is refused, with one Warn line.
#
# Usage: p2p_link_test.sh P2P_HOST TABLET_SIM   (under scripts/with-p2p-link.sh; 77 = skipped)
set -uo pipefail
host_bin=$1
sim=$2
. "$(dirname "$0")/../p2p_link_steps.sh"
work=$(mktemp -d /tmp/p2p-link-test.XXXXXX)
host_pid=
second_address=
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null; wait "$host_pid" 2>/dev/null; fi
  # The link outlives this run (ctest --repeat): leave its addresses as they were.
  if [ -n "$second_address" ]; then $SORVIK_P2P_ENTER_B ip addr del "$second_address" dev awdl0 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out "$work"/*.err; do echo "== $f"; tail -n 40 "$f"; done
  exit 1
}

# A host with folders of its own, so that every run asks about the tablet afresh.
start_host() {
  local name=$1
  shift
  env XDG_DATA_HOME="$work/$name/data" XDG_STATE_HOME="$work/$name/state" XDG_CONFIG_HOME="$work/$name/config" \
    "$host_bin" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  host_pid=$!
  for _ in $(seq 200); do
    grep -q "p2p-host: started" "$work/$name.out" && { sleep 1; return 0; }
    sleep 0.1
  done
  fail "p2p-host did not start"
}
stop_host() {
  kill "$host_pid"
  wait "$host_pid"
  host_pid=
}
# The host's UDP sockets, by local address and port.
udp_sockets() { ss -H -uanp | grep "pid=$host_pid," | awk '{print $4}' | sort -u; }
tablet() {
  local name=$1
  shift
  $SORVIK_P2P_ENTER_B env XDG_DATA_HOME="$work/tablet/data" XDG_STATE_HOME="$work/tablet/state" \
    XDG_CONFIG_HOME="$work/tablet/config" "$sim" p2p --interface awdl0 "$@" >"$work/$name.out" 2>"$work/$name.err"
}

# Denied: the pairing answer comes back and no session-data socket was ever made.
start_host denying --deny
before=$(udp_sockets)
tablet denied && fail "a denied tablet went on"
grep -q "pairing: denied" "$work/denied.err" "$work/denied.out" || fail "the tablet did not hear the denial"
after=$(udp_sockets)
[ "$before" = "$after" ] || fail "the host opened UDP sockets without approval: $(comm -13 <(echo "$before") <(echo "$after"))"
stop_host

# Approved: the visit, after idling on the session.
start_host approving
tablet visit --idle 3 || fail "the visit failed"
for line in "pairing: approved" "session data: helloTessaron answered" "idle: 3 s" "input acknowledged" "disconnected"; do
  grep -q "$line" "$work/visit.out" || fail "the tablet did not print \"$line\""
done
[ "$(grep -c '^runtime: Resolved$' "$work/approving.out")" = 1 ] || fail "resolved was not reported exactly once"
grep -q "^connected: Peer-to-Peer WiFi" "$work/approving.out" || fail "the host did not connect over the link"
stop_host

# Session data from a second address of the tablet's side: refused.
$SORVIK_P2P_ENTER_B ip addr add 10.233.0.3/24 dev awdl0 || fail "cannot add the second address"
second_address=10.233.0.3/24
start_host refusing
tablet stranger --session-data-from 10.233.0.3 && fail "session data from a second address was taken"
grep -q "did not answer helloTessaron" "$work/stranger.err" || fail "the stranger's hello was not left unanswered"
[ "$(grep -c 'Refusing connection from `10.233.0.3`' "$work/refusing.err" "$work/refusing.out" | awk -F: '{s+=$2} END {print s}')" = 1 ] ||
  fail "the refusal was not logged once"
stop_host
echo "PASS"
