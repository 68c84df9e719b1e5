#!/bin/sh
# As a new user would: `log` writes today's file, then `report` prints the archive's path, and the
# archive lists the three log folders with that file in "Tracings/".
set -eu
tool=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_STATE_HOME="$home/state" XDG_DATA_HOME="$home/data"
fail() { echo "FAIL: $*"; exit 1; }
log_file=$("$tool" log hello | sed -n 1p)
[ -f "$log_file" ] || fail "log wrote no file"
path=$("$tool" report) || fail "report failed"
case "$path" in
  "$XDG_DATA_HOME"/com.tessa-hq.TessaronDrennor/reports/*UTC/TessaronDrennor_*UTC.zip) ;;
  *) fail "unexpected archive path: $path" ;;
esac
[ -f "$path" ] || fail "no archive at $path"
listing=$(unzip -l "$path") || fail "unzip -l failed"
for member in "Support Installer Logs/" "Logs/" "Tracings/" "Tracings/$(basename "$log_file")"; do
  echo "$listing" | grep -qF " $member" || fail "no member $member in: $listing"
done
info=$(unzip -Z "$path" 2>&1) || fail "unzip -Z failed: $info"
echo "$info" | grep -qi warning && fail "unzip -Z warns: $info"
echo "ok: $path"
