#!/bin/sh
# As a new user would: `log` writes today's file, then `report` prints the archive's path, and the
# archive lists the machine summary, the state values (from a store file holding a pairing secret,
# which stays out), the three log folders with that file in "Tracings/" (a FIFO beside it left out)
# and the key-store folder.
set -eu
tool=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data"
fail() { echo "FAIL: $*"; exit 1; }
store="$XDG_DATA_HOME/tessa-hq/TessaronDrennor/TessaronDrennor.Server.state_sync.json"
mkdir -p "$(dirname "$store")"
printf '{"__version":9,"connectivity.secret":"pairing-secret-123","connectivity.peer_name":"Studio"}' > "$store"
store_before=$(cat "$store")
log_file=$("$tool" log hello | sed -n 1p)
[ -f "$log_file" ] || fail "log wrote no file"
# A FIFO named like a log: the report must neither wait on it nor archive it.
fifo="$(dirname "$log_file")/TessaronDrennor.fifo.log"
mkfifo "$fifo"
path=$(timeout 60 "$tool" report) || fail "report failed or hung"
case "$path" in
  "$XDG_DATA_HOME"/com.tessa-hq.TessaronDrennor/reports/*UTC/TessaronDrennor_*UTC.zip) ;;
  *) fail "unexpected archive path: $path" ;;
esac
[ -f "$path" ] || fail "no archive at $path"
listing=$(unzip -l "$path") || fail "unzip -l failed"
members="SysInfo.json StateSync.json"
[ -x /usr/bin/lshw ] && members="$members system_profile.xml"
for member in $members "Support Installer Logs/" "Logs/" "Tracings/" "Tracings/$(basename "$log_file")" "TessaKeyStorage/"; do
  echo "$listing" | grep -qF " $member" || fail "no member $member in: $listing"
done
echo "$listing" | grep -qF "fifo.log" && fail "the FIFO is in the archive: $listing"
state=$(unzip -p "$path" StateSync.json)
echo "$state" | grep -qF '"connectivity.peer_name": "Studio"' || fail "no state values in: $state"
unzip -p "$path" | grep -qF pairing-secret-123 && fail "the pairing secret is in the archive"
[ "$(cat "$store")" = "$store_before" ] || fail "the store file changed"
info=$(unzip -Z "$path" 2>&1) || fail "unzip -Z failed: $info"
echo "$info" | grep -qi warning && fail "unzip -Z warns: $info"
echo "ok: $path"
