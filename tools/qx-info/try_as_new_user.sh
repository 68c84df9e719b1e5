#!/bin/sh
# qx-info for a user with an empty home folder: every item printed, and the log file it names
# holds the set-up's lines and the printed ones.
set -eu
tool=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
out=$(env -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME HOME="$home" "$tool")
fail() { echo "FAIL: $*"; echo "output:"; echo "$out"; exit 1; }
for item in identity application version system platform machine model cpu "caches folder" "log file"; do
  echo "$out" | grep -q "^$item: " || fail "no $item line"
done
echo "$out" | grep -q '^identity: Tessaron Drennor (3)$' || fail "wrong identity"
echo "$out" | grep -q "^caches folder: $home/.local/state/Tessaron$" || fail "caches folder not in the state folder"
[ -d "$home/.local/state/Tessaron" ] || fail "caches folder not made"
file=$(echo "$out" | sed -n 's/^log file: //p')
day=$(date -u +%Y-%m-%d)
case "$file" in
  "$home/.local/state/Tessaron/TessaronDrennor/TessaronDrennor."*.jsonl) ;;
  *) fail "log file $file not in the identity's folder" ;;
esac
[ -f "$file" ] || fail "no log file $file"
grep -q '"message":"QXLog \[ON\]"' "$file" || fail "no QXLog [ON] in $file"
grep -q '"message":"identity: Tessaron Drennor (3)"' "$file" || fail "printed lines missing from $file"
echo "ok: $file ($day)"
