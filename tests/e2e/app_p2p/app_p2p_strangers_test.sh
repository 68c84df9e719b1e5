#!/usr/bin/env bash
# tessaron-drennor on the peer-to-peer link with a tablet it has paired, then three times 1,000
# connections from an unpaired neighbour to its coordinator socket (silent, garbage, a held 2 MiB
# frame, a dribble; unpaired_peers.py): within 10 s of the last, the application's threads and
# resident memory are back where they were (± a few; the allocator may grow its pools once, in
# any round, and no other round adds to it), and the paired tablet's next visit still passes.
#
# Usage: app_p2p_strangers_test.sh APP TABLET_SIM KNOWN_USER_SCRIPT   (under scripts/with-p2p-link.sh; 77 = skipped)
set -uo pipefail
app_bin=$1
sim=$2
known_user=$3
command -v python3 >/dev/null || { echo "skipped: needs python3"; exit 77; }
. "$(dirname "$0")/app_p2p_steps.sh"
thread_names() { cat /proc/"$app_pid"/task/*/comm 2>/dev/null | sort | uniq -c | tr -s ' \n' ' '; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$app_pid/status"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status"; }
# The advertised coordinator's port, as the link's other side resolves it.
coordinator_port() {
  timeout 10 $SORVIK_P2P_ENTER_B avahi-browse -rpt _TessaronP2P._tcp 2>/dev/null |
    awk -F';' '$1 == "=" && $3 == "IPv4" && $4 == "TessaServer" {print $9; exit}'
}

start_app
step "the application advertises its coordinator; a tablet pairs and visits"
wait_for advertised 600 || fail "no advertisement"
start_tablet
allow_on_alert
visit_passed

step "once advertised again, the application's threads and memory settle"
wait_for advertised 600 || fail "no advertisement after the visit"
port=$(coordinator_port)
[ -n "$port" ] || fail "the coordinator's port was not resolved"
sleep 5
threads_before=$(threads)
rss_before=$(rss_kb)
names_before=$(thread_names)
echo "before: $threads_before threads ($names_before), $rss_before kB resident"

# The allocator may grow its pools once, by several MB, in whichever round first takes a path on a
# thread of its own (seen in the first round and in the second); a round that grows after that
# shows that something grows with the connections (4 kB a connection would show as 4 MB in every
# round), so of three rounds at most one may grow by more than 4 MB. Each round is held to the
# highest settled figure so far, not the last one: the allocator also gives pages back (seen: +8.3 MB,
# then −7.9 MB, then +6.2 MB), and what a leak holds only ever adds to the highest.
settled() {
  local t r
  t=$(threads)
  r=$(rss_kb)
  [ "$t" -le $((threads_before + 3)) ] && [ "$r" -le $((rss_limit)) ]
}
pools_grown=false
rss_settled=$rss_before
for round in 1 2 3; do
  if $pools_grown; then rss_limit=$((rss_settled + 4096)); else rss_limit=$((rss_settled + 12288)); fi
  step "round $round: 1,000 unpaired connections to port $port"
  lines_before=$(wc -l <"$work/app.log")
  $SORVIK_P2P_ENTER_B python3 "$(dirname "$0")/unpaired_peers.py" 10.233.0.1 "$port" 1000 100 8 >"$work/strangers.out" 2>&1 ||
    { cat "$work/strangers.out"; fail "the neighbour's connections could not be made"; }
  cat "$work/strangers.out"
  echo "just after: $(threads) threads, $(rss_kb) kB resident, $(($(wc -l <"$work/app.log") - lines_before)) log lines"
  wait_for settled 100 || fail "round $round, 10 s after the last connection: $(threads) threads (from $threads_before: $names_before; now $(thread_names)), $(rss_kb) kB resident (limit $rss_limit, from $rss_before, highest settled $rss_settled)"
  now_kb=$(rss_kb)
  echo "10 s after: $(threads) threads ($(thread_names)), $now_kb kB resident"
  [ "$now_kb" -gt $((rss_settled + 4096)) ] && pools_grown=true
  [ "$now_kb" -gt "$rss_settled" ] && rss_settled=$now_kb
done

step "the paired tablet visits again without being asked"
wait_for advertised 300 || fail "no advertisement after the neighbour"
start_tablet
visit_passed
grep -q "pairing: waiting for the user" "$work/tablet.out" && fail "the paired tablet was asked again"
echo "PASS"
