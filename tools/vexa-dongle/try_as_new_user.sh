#!/usr/bin/env bash
# Uses vexa-dongle the way a new user would on a machine without the dongle: the real HID library
# and the display connectors' buses give no unit; the simulated units list and show their identity
# (golden files).
# Usage: try_as_new_user.sh VEXA_DONGLE GOLDEN_DIR
set -uo pipefail
tool=$1
golden=$2
failures=0

# expect WHAT STATUS EXPECTED_OUTPUT ARGS...: one run, its exit status and its standard output.
expect() {
  local what=$1 status=$2 output=$3
  shift 3
  local got rc=0
  got=$("$tool" "$@" 2>/dev/null) || rc=$?
  if [ "$rc" != "$status" ] || [ "$got" != "$output" ]; then
    printf 'FAIL %s: vexa-dongle %s\n  status %s (wanted %s)\n  printed: %s\n  wanted:  %s\n' \
      "$what" "$*" "$rc" "$status" "$got" "$output"
    failures=$((failures + 1))
  fi
}

none="No unit was found over HID (vendor 0x304C).
No unit was found on the display connectors' DDC buses (I2C)."
expect "list without a unit" 0 "$none" list
expect "info without a unit" 1 "$none" info
expect "simulated list" 0 "$(cat "$golden/list_simulate_usbc.golden")" list --simulate usbc
expect "simulated info" 0 "$(cat "$golden/info_simulate_usbc.golden")" info --simulate usbc
expect "simulated mDP list" 0 "$(cat "$golden/list_simulate_mdp.golden")" list --simulate mdp
expect "simulated mDP info" 0 "$(cat "$golden/info_simulate_mdp.golden")" info --simulate mdp
expect "usage" 2 "" frob

[ "$failures" -eq 0 ] || exit 1
echo "vexa-dongle behaves as a new user expects"
