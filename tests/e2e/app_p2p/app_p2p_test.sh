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
. "$(dirname "$0")/app_p2p_steps.sh"
start_app

step "the application advertises its coordinator on the link"
wait_for advertised 600 || fail "no advertisement"

step "a new tablet raises the approval alert; Return allows it"
start_tablet
allow_on_alert
visit_passed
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
