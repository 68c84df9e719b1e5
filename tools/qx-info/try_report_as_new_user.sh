#!/bin/sh
# qx-info --report for a user with an empty home folder: the printed path names a zip archive
# in the application's "reports" folder that unzip can list.
set -eu
tool=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
out=$(env -u XDG_STATE_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME HOME="$home" "$tool" --report)
fail() { echo "FAIL: $*"; echo "output:"; echo "$out"; exit 1; }
file=$(echo "$out" | sed -n 's/^report: //p')
[ -n "$file" ] || fail "no report line"
case "$file" in
  "$home"/*/reports/*/TessaronDrennor_*UTC.zip) ;;
  *) fail "report $file not in a reports folder of $home" ;;
esac
listing=$(unzip -l "$file") || fail "unzip -l $file failed"
echo "$listing" | grep -q "SysInfo.json" || fail "no SysInfo.json in $file: $listing"
echo "ok: $file"
