#!/bin/sh
# sorvik-support log under a fresh XDG_STATE_HOME: it prints the day's file (named by the UTC date)
# and the console line, and the file holds the record's JSON line.
set -eu
tool=$1
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
before=$(date -u +%Y-%m-%d)
out=$(XDG_STATE_HOME=$state "$tool" log --level 4 hello)
after=$(date -u +%Y-%m-%d)
fail() { echo "FAIL: $*"; echo "output:"; echo "$out"; exit 1; }
file=$(echo "$out" | sed -n 1p)
folder=$state/Tessaron/TessaronDrennor
[ "$file" = "$folder/TessaronDrennor.$before.jsonl" ] || [ "$file" = "$folder/TessaronDrennor.$after.jsonl" ] ||
  fail "first line is not the UTC day's file in $folder"
echo "$out" | sed -n 2p | grep -Eq '^[0-9-]{10}T[0-9:]{8}\.[0-9]{6}Z DEBUG sorvik_support: hello$' || fail "no console line"
[ -f "$file" ] || fail "no file $file"
grep -Eq '^\{"timestamp":"[0-9-]{10}T[0-9:]{8}\.[0-9]{6}Z","level":"DEBUG","message":"hello","target":"sorvik_support","threadId":"ThreadId\([0-9]+\)"\}$' "$file" ||
  fail "no JSON line in $file: $(cat "$file")"
echo "ok: $file"
