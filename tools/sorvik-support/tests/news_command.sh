#!/bin/sh
# sorvik-support news against a folder served on 127.0.0.1 (python3 -m http.server, as the README
# shows): the first run prints the news, a run with --mark-seen prints it and marks it, and later
# runs print no news, since the seen mark is kept in the store file.
set -eu
tool=$1
work=$(mktemp -d)
mkdir "$work/site" "$work/data"
printf '%s' '{"timestamp":"2024-05-01T14:00:00+02:00","url":"https://news.example/spring","default_url":"https://shop.example/"}' \
  >"$work/site/accessory-store-link.json"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/site" "$port" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
url="http://127.0.0.1:$port"
for _ in $(seq 50); do python3 -c "import urllib.request; urllib.request.urlopen('$url/')" 2>/dev/null && break; sleep 0.1; done
run() { XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" "$tool" news --url "$url" "$@" 2>"$work/err"; }
fail() { echo "FAIL: $*"; echo "output:"; echo "$out"; cat "$work/err"; exit 1; }
out=$(run) || fail "exit status"
echo "$out" | grep -qx 'news 2024-05-01T12:00:00Z https://news.example/spring' || fail "first run: no news line"
echo "$out" | grep -qx 'shop https://shop.example/' || fail "first run: no shop line"
out=$(run) || fail "exit status"
echo "$out" | grep -qx 'news 2024-05-01T12:00:00Z https://news.example/spring' || fail "second run: news gone before it was seen"
out=$(run --mark-seen) || fail "exit status"
echo "$out" | grep -qx 'marked as seen' || fail "not marked"
out=$(run) || fail "exit status"
echo "$out" | grep -qx 'no news' || fail "news after --mark-seen"
echo "ok"
