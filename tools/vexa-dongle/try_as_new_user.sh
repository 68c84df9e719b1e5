#!/usr/bin/env bash
# Uses vexa-dongle the way a new user would on a machine without the dongle: the real HID library
# and the display connectors' buses give no unit; the simulated units list and show their identity
# (golden files); a simulated USB-C unit takes a whole image from the build's install folder and
# refuses a short one; factory test plans run on simulated units; an image file that is none is
# named so; the screen search times out on a display server without the product.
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
no_usbc="No unit was found over HID (vendor 0x304C)."
no_mdp="No unit was found on the display connectors' DDC buses (I2C)."
expect "simulated list" 0 "$(cat "$golden/list_simulate_usbc.golden")
$no_mdp" list --simulate usbc
expect "simulated info" 0 "$(cat "$golden/info_simulate_usbc.golden")" info --simulate usbc
expect "simulated mDP list" 0 "$no_usbc
$(cat "$golden/list_simulate_mdp.golden")" list --simulate mdp
expect "both simulated, USB-C first" 0 "$(cat "$golden/list_simulate_usbc.golden" "$golden/list_simulate_mdp.golden")" \
  list --simulate usbc,mdp
expect "simulated mDP info" 0 "$(cat "$golden/info_simulate_mdp.golden")" info --simulate mdp
expect "usage" 2 "" frob

# contains WHAT STATUS TEXT ARGS...: one run, its exit status, and TEXT among what it printed.
contains() {
  local what=$1 status=$2 text=$3
  shift 3
  local got rc=0
  got=$("$tool" "$@" 2>&1) || rc=$?
  if [ "$rc" != "$status" ] || [[ "$got" != *"$text"* ]]; then
    printf 'FAIL %s: vexa-dongle %s\n  status %s (wanted %s)\n  printed: %s\n  wanted among it: %s\n' \
      "$what" "$*" "$rc" "$status" "$got" "$text"
    failures=$((failures + 1))
  fi
}

# The install folder sits beside the program; this run's files are removed again.
folder="$(dirname "$tool")/resources/firmware"
if [ -e "$folder" ]; then
  echo "FAIL $folder exists already; not touching it"
  exit 1
fi
trap 'rm -rf "$(dirname "$tool")/resources"' EXIT
mkdir -p "$folder"
head -c 131072 /dev/zero > "$folder/vexa-usbc-1_5_0_4000.fw"
contains "firmware" 0 "  vexa-usbc-1_5_0_4000.fw  1.5.0 (4000) 0" firmware --simulate usbc
contains "update to 100 %" 0 "Progress: 90%
Progress: 100%
Resetting the unit
  Unit type: Usbc" update --simulate usbc
contains "update shows the identity" 0 "Hardware ID: " update --simulate usbc
expect "factory plan 3" 0 "$(cat "$golden/test_plan3_simulate_usbc.golden")" test --plan 3 --simulate usbc
contains "factory plan 1 on a unit whose screen never shows" 1 "6/11 Set Display (Enable): FAIL - Timed out waiting for display delta: 1
7/11 Flush Display: Skipped" test --plan 1 --simulate usbc:noscreen
contains "factory plan 2 on an mDP unit" 0 '"result":"OK"' test --plan 2 --simulate mdp
contains "a factory plan without a unit" 1 "No unit was found over HID (vendor 0x304C)." test --plan 1
head -c 1000 /dev/zero > "$folder/vexa-usbc-1_6_0_1.fw"
contains "a short image is refused" 1 "Refusing vexa-usbc-1_6_0_1.fw: it holds 1000 bytes, not the 131072 bytes of a whole flash image; nothing was sent." update --simulate usbc
contains "image of a file that is no image" 1 "Invalid firmware file format" image "$folder/vexa-usbc-1_6_0_1.fw"
contains "image of a missing file" 1 "Input firmware file not found" image "$folder/none.fw"
contains "the mDP unit takes no update" 1 "Cannot update the mDP unit on /dev/i2c-5: Firmware update error" update --simulate mdp

if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && xdpyinfo >/dev/null 2>&1; then
  contains "screen search" 1 "Search timeout, no Vexa detected" find-screen --timeout 1
else
  echo "skipping the screen search: no display server"
fi

[ "$failures" -eq 0 ] || exit 1
echo "vexa-dongle behaves as a new user expects"
