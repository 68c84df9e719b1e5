#!/bin/sh
# sorvik-support analytics against the README's stand-in service: the worker's lines on standard
# error, and the service receives one batch at /v1/batch with the event and the Basic key.
set -eu
tool=$1
here=$2
work=$(mktemp -d)
python3 "$here/tests/batch_server.py" >"$work/server.out" &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do grep -q '^port ' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^port //p' "$work/server.out")
fail() { echo "FAIL: $*"; echo "tool:"; cat "$work/tool.err"; echo "server:"; cat "$work/server.out"; exit 1; }
[ -n "$port" ] || fail "the service did not start"
"$tool" analytics --url "http://127.0.0.1:$port" --key K --user u-1 signup 2>"$work/tool.err" || fail "exit status"
for line in "Analytics worker started" "Analytics event queued: signup" "Analytics batch sent" "Analytics worker shutting down"; do
  grep -q "$line" "$work/tool.err" || fail "no line \"$line\""
done
grep -q '^POST /v1/batch$' "$work/server.out" || fail "no batch posted"
grep -q '^Authorization: Basic Szo=$' "$work/server.out" || fail "not the key K as Basic user"
grep -q '"type":"identify","userId":"u-1"' "$work/server.out" || fail "no identify message"
grep -q '"type":"track","userId":"u-1","anonymousId":"sorvik-support","event":"signup"' "$work/server.out" || fail "no track message"
if grep -q 'Szo=' "$work/tool.err"; then fail "the key's header in the tool's log"; fi
echo "ok"
