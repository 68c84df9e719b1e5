#!/usr/bin/env bash
# Video over a narrow link, measured: two network namespaces joined by a veth pair, a token bucket
# (tc tbf, burst 32kbit, latency 50ms) of RATE on the server side's egress, a private Xvfb showing
# 1024x512 of text scrolling at 10 ticks a second (or, with --picture noise, the whole screen of fresh
# noise 60 times a second; with --picture scroll, the whole screen of dense text moving up 60 times a
# second, the motion test's picture; scripts/lib/moving-picture.c), `server-runner --video` on one side and
# `tablet-sim video --size 1920x1080` on the other, for SECONDS. Then it prints the byte budget
# (the runner's metrics.db gauges rate_control.*), what tc dropped (in all and from 30 s on), the lost tiles
# (video.lost_tiles), frames a second and the picture lag (tablet-sim reads the time strip the
# moving picture draws at the screen's top left).
#
#   scripts/link-test.sh RATE SECONDS [--loss PERCENT] [--saved BYTES_PER_S] [--picture text|noise|scroll]
#                        [--cpus LIST] [--server runner|app] [--keep DIR]
#
# --server app puts tessaron-drennor on the server side (a known user, the tablet approved with
# Return; scripts/lib/app-session.sh). Its rate control logs its budget once a second ("rate
# control: budget N B/s, highest N B/s, ..."), read here into the runner's gauge table, so the same
# figures are printed; the highest budget after the first 2 s takes each line's highest (of the
# time since the line before, from 2 s on), so a peak between two lines counts. With --saved the application starts with that rate saved for the
# link (its meter's "QXMeterEthernet": the veth pair is a wired link).
# RATE in Mbit/s ("5", "20", "2.5") or with tc's unit ("5mbit", "800kbit"). --loss adds random loss
# before the bucket: netem's where the kernel has it, else an nftables rule dropping that share of
# the server's outgoing packets; --saved starts the runner from that saved rate for the link's
# network; --cpus pins both sides (taskset); --keep leaves the logs and databases in DIR. Needs
# root, iproute2, Xvfb, a C compiler with the X11 headers, sqlite3 and python3, and for --loss
# without netem nftables (scripts/install-deps.sh).
# SORVIK_BUILD names the build directory; else SORVIK_PRESET (default ci) names build/PRESET,
# and the two programs are built when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/link-test.sh RATE SECONDS [--loss PERCENT] [--saved BYTES_PER_S] [--picture text|noise|scroll]" \
       "[--cpus LIST] [--server runner|app] [--keep DIR]" >&2
  exit 2
}

[ $# -ge 2 ] || usage
rate_arg=$1
seconds=$2
shift 2
loss=""
saved=""
cpus=""
keep=""
picture=text
server=runner
while [ $# -gt 0 ]; do
  case $1 in
    --loss) [ $# -ge 2 ] || usage; loss=$2; shift 2 ;;
    --saved) [ $# -ge 2 ] || usage; saved=$2; shift 2 ;;
    --cpus) [ $# -ge 2 ] || usage; cpus=$2; shift 2 ;;
    --picture) [ $# -ge 2 ] || usage; picture=$2; shift 2 ;;
    --keep) [ $# -ge 2 ] || usage; keep=$2; shift 2 ;;
    --server) [ $# -ge 2 ] || usage; server=$2; shift 2 ;;
    *) usage ;;
  esac
done
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 10 ]; then
  echo "SECONDS: a whole number, at least 10" >&2
  exit 2
fi
[ -z "$loss" ] || [[ $loss =~ ^[0-9]+(\.[0-9]+)?%?$ ]] || { echo "--loss: a percentage" >&2; exit 2; }
loss=${loss%\%}
[ -z "$saved" ] || [[ $saved =~ ^[0-9]+$ ]] || { echo "--saved: bytes per second" >&2; exit 2; }
[ -z "$cpus" ] || [[ $cpus =~ ^[0-9,-]+$ ]] || { echo "--cpus: a taskset list" >&2; exit 2; }
[[ $picture =~ ^(text|noise|scroll)$ ]] || { echo "--picture: text, noise or scroll" >&2; exit 2; }
[[ $server =~ ^(runner|app)$ ]] || { echo "--server: runner or app" >&2; exit 2; }

# The link's rate in bits per second, from "5", "5mbit", "800kbit", "1gbit".
if [[ $rate_arg =~ ^([0-9]+(\.[0-9]+)?)(kbit|mbit|gbit)?$ ]]; then
  case ${BASH_REMATCH[3]:-mbit} in
    kbit) scale=1000 ;;
    mbit) scale=1000000 ;;
    gbit) scale=1000000000 ;;
  esac
  rate_bits=$(awk -v n="${BASH_REMATCH[1]}" -v s="$scale" 'BEGIN { printf "%.0f", n * s }')
else
  echo "RATE: Mbit/s, or a number with kbit, mbit or gbit" >&2
  exit 2
fi
link_bytes=$((rate_bits / 8))

[ "$(id -u)" -eq 0 ] || { echo "link-test needs root (network namespaces and tc)" >&2; exit 1; }
for tool in ip tc Xvfb cc sqlite3 taskset python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/install-deps.sh" >&2; exit 1; }
done

# shellcheck source=scripts/lib/video-session.sh
source scripts/lib/video-session.sh
# shellcheck source=scripts/lib/app-session.sh
source scripts/lib/app-session.sh
video_session_programs
[ "$server" = runner ] || app_session_program

work=$(mktemp -d /tmp/link-test.XXXXXX)
tag=$$
ns_server=lt-s$tag
ns_tablet=lt-t$tag
dev_server=lts$tag
dev_tablet=ltt$tag
server_ip=10.231.0.1
tablet_ip=10.231.0.2
pids=()

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$ns_server" 2>/dev/null || true
  ip netns del "$ns_tablet" 2>/dev/null || true
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    cp -r "$work"/. "$keep"/
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_server() { ip netns exec "$ns_server" "$@"; }
in_tablet() { ip netns exec "$ns_tablet" "$@"; }
pinned=()
[ -z "$cpus" ] || pinned=(taskset -c "$cpus")

# --- the link ---
ip netns add "$ns_server"
ip netns add "$ns_tablet"
ip link add "$dev_server" type veth peer name "$dev_tablet"
ip link set "$dev_server" netns "$ns_server"
ip link set "$dev_tablet" netns "$ns_tablet"
ip -n "$ns_server" addr add "$server_ip/24" dev "$dev_server"
ip -n "$ns_tablet" addr add "$tablet_ip/24" dev "$dev_tablet"
for link in lo "$dev_server"; do ip -n "$ns_server" link set "$link" up; done
for link in lo "$dev_tablet"; do ip -n "$ns_tablet" link set "$link" up; done
# Each side's default route runs through the other, so the server's network has a gateway whose
# hardware address names the network its rate is saved for.
ip -n "$ns_server" route add default via "$tablet_ip"
ip -n "$ns_tablet" route add default via "$server_ip"
loss_by=""
if [ -n "$loss" ] && tc -n "$ns_server" qdisc add dev "$dev_server" root handle 1: netem loss "$loss%" 2>/dev/null; then
  loss_by=netem
  tc -n "$ns_server" qdisc add dev "$dev_server" parent 1: handle 2: tbf rate "$rate_bits" burst 32kbit latency 50ms
else
  tc -n "$ns_server" qdisc add dev "$dev_server" root tbf rate "$rate_bits" burst 32kbit latency 50ms
fi
if [ -n "$loss" ] && [ -z "$loss_by" ]; then
  # No netem here: the server's outgoing packets are dropped at random before they reach the
  # bucket, in thousandths.
  command -v nft >/dev/null || { echo "--loss needs netem (the kernel's sch_netem) or nftables" >&2; exit 1; }
  per_mille=$(awk -v p="$loss" 'BEGIN { printf "%.0f", p * 10 }')
  in_server nft -f - <<EOF || { echo "--loss: nftables refused the rule (and there is no netem)" >&2; exit 1; }
table inet link_test_loss {
  chain out {
    type filter hook output priority 0;
    oifname "$dev_server" numgen random mod 1000 < $per_mille counter drop
  }
}
EOF
  loss_by=nftables
fi

# --- the moving picture ---
video_session_build_picture "$work"
video_session_start_xvfb "$work" 1920x1080x24 ip netns exec "$ns_server"
start_picture() {
  ip netns exec "$ns_server" env DISPLAY="$display" "$work/moving-picture" --content "$picture" &
  pids+=($!)
}
# The application's waiting window would hide the picture: it is mapped over it once the tablet came.
[ "$server" = app ] || start_picture

# --- the two sides ---
server_env=(DISPLAY="$display" XDG_DATA_HOME="$work/server/data" XDG_STATE_HOME="$work/server/state"
            XDG_CONFIG_HOME="$work/server/config" XDG_CACHE_HOME="$work/server/cache")
tablet_env=(XDG_DATA_HOME="$work/tablet/data" XDG_STATE_HOME="$work/tablet/state"
            XDG_CONFIG_HOME="$work/tablet/config" XDG_CACHE_HOME="$work/tablet/cache")

video_session_answers "$work"
runner_pid=""
start_runner() {
  # Started without a subshell between, so that its pid is the runner's own and Ctrl-C reaches it.
  ip netns exec "$ns_server" env "${server_env[@]}" "${pinned[@]}" "$runner" --video \
    <"$work/answers" >>"$work/runner.log" 2>&1 &
  runner_pid=$!
  pids+=("$runner_pid")
  local _
  for _ in $(seq 300); do
    [ "$(grep -c "QrCodeGenerated: " "$work/runner.log")" -ge "$1" ] && return 0
    sleep 0.1
  done
  echo "the runner did not start:" >&2
  tail -20 "$work/runner.log" >&2
  exit 1
}
stop_runner() {
  kill -INT "$runner_pid" 2>/dev/null || true
  wait "$runner_pid" 2>/dev/null || true
}

if [ "$server" = app ]; then
  [ -z "$saved" ] || { app_session_saved_meter="QXMeterEthernet=$saved"; echo "saved: QXMeterEthernet = $saved"; }
  app_session_start "$work" "$display" ip netns exec "$ns_server" "${pinned[@]}" || exit 1
  runner_pid=$app_pid
  pids+=("$app_pid")
  ln -sf app.log "$work/runner.log"
  (
    for _ in $(seq 600); do grep -q "sent QXVideoServiceHandshake" "$work/app.log" && break; sleep 0.1; done
    # Soon after, not seconds after: the budget's first seconds are counted from the first decision,
    # and they should be the picture's, as the runner's are (its picture runs before it starts).
    sleep 0.5
    exec ip netns exec "$ns_server" env DISPLAY="$display" "$work/moving-picture" --content "$picture"
  ) &
  pids+=($!)
elif [ -n "$saved" ]; then
  # A first start writes the state store; the rate is then put under the name the runner keeps this
  # network's rate under: the link's kind, the default route's interface and the gateway's hardware
  # address.
  start_runner 1
  stop_runner
  store=$(find "$work/server" -name '*.Server.state_sync.json' | head -1)
  [ -n "$store" ] || { echo "the runner wrote no state store" >&2; exit 1; }
  gateway_mac=$(ip netns exec "$ns_tablet" cat "/sys/class/net/$dev_tablet/address")
  key="video.rate_control_storage.Ethernet-$dev_server-$gateway_mac"
  python3 -c 'import json, sys
path, key, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path) as f: store = json.load(f)
store[key] = rate
with open(path, "w") as f: json.dump(store, f)' "$store" "$key" "$saved"
  echo "saved: $key = $saved"
  start_runner 2
else
  start_runner 1
fi

# The bucket's counters 30 s in as well: the drops of a start that floods the link are not those of
# the settled budget.
(sleep 30 && tc -n "$ns_server" -s qdisc show dev "$dev_server" >"$work/tc30") &
pids+=($!)
in_tablet env "${tablet_env[@]}" "${pinned[@]}" "$tablet" video "$server_ip" --size 1920x1080 --seconds "$seconds" \
  >"$work/tablet.log" 2>&1 || true

tc_stats=$(tc -n "$ns_server" -s qdisc show dev "$dev_server")
nft_dropped=""
[ "$loss_by" != nftables ] ||
  nft_dropped=$(in_server nft list table inet link_test_loss | sed -n 's/.*counter packets \([0-9]*\).*/\1/p')
stop_runner

# --- what was measured ---
metrics=""
if [ "$server" = runner ]; then
  metrics=$(find "$work/server" -name metrics.db | head -1)
  [ -n "$metrics" ] || { echo "no metrics.db:" >&2; tail -20 "$work/runner.log" >&2; exit 1; }
else
  # The application's budget lines as the runner's gauges, at the time of each line; the first line
  # comes a second after the first decision, which is the table's 0 s as the runner's first gauge is.
  metrics=$work/app-budget.db
  python3 -c 'import datetime, re, sqlite3, sys
log, path = sys.argv[1], sys.argv[2]
line = re.compile(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?)Z.*rate control: budget (\d+) B/s, highest (\d+) B/s")
rows, since = [], None
with open(log, errors="replace") as f:
    for text in f:
        m = line.search(text)
        if not m: continue
        at = datetime.datetime.fromisoformat(m.group(1)).replace(tzinfo=datetime.timezone.utc).timestamp()
        if since is None:
            since = at - 1
            rows.append((since, "rate_control.first_decision", 0))
        # The highest is of the time since the line before: it is put at that time.
        rows += [(at, "rate_control.metered_throughput", float(m.group(2))),
                 (since, "rate_control.highest_metered_throughput", float(m.group(3)))]
        since = at
db = sqlite3.connect(path)
db.execute("CREATE TABLE gauges (timestamp REAL, name TEXT, value REAL)")
db.executemany("INSERT INTO gauges VALUES (?, ?, ?)", rows)
db.commit()' "$work/app.log" "$metrics"
fi
echo "server: $server"
echo "link: $rate_arg ($link_bytes B/s)${loss:+, $loss% random loss ($loss_by)}${saved:+, from a saved $saved B/s}," \
     "$picture picture, $seconds s${cpus:+, cores $cpus}"
grep -m1 "^interface: " "$work/tablet.log" || true
# The kernel's choice for the server's sockets: BBR's start floods a shallow queue where CUBIC does
# not (at 5 Mbit/s: 2.3 % of the first 30 s' packets dropped against 0.3 %).
echo "tcp congestion control: $(in_server cat /proc/sys/net/ipv4/tcp_congestion_control)"
start="(SELECT MIN(timestamp) FROM gauges WHERE name IN ('rate_control.metered_throughput', 'rate_control.first_decision'))"
[ -z "$metrics" ] || sqlite3 -separator ' ' "$metrics" "
  CREATE TEMP VIEW b AS
    SELECT timestamp - $start AS t, value
    FROM gauges WHERE name = 'rate_control.metered_throughput';
  SELECT 'budget at', CAST(t / 10 AS INTEGER) * 10, 's:', printf('%.0f', AVG(value)), 'B/s,',
         printf('%.2f', AVG(value) / $link_bytes), 'of the link'
  FROM b GROUP BY CAST(t / 10 AS INTEGER) ORDER BY 2;
  SELECT CASE WHEN COUNT(*) = 0 THEN 'budget from 30 s: none, the session had ended'
         ELSE printf('budget from 30 s: min %.2f, mean %.2f, max %.2f of the link', MIN(value) / $link_bytes,
                     AVG(value) / $link_bytes, MAX(value) / $link_bytes) END
  FROM b WHERE t >= 30;
  SELECT CASE WHEN COUNT(*) = 0 THEN 'budget after 2 s: none'
         ELSE printf('budget after 2 s: highest %.2f of the link', MAX(value) / $link_bytes) END
  FROM gauges WHERE name IN ('rate_control.metered_throughput', 'rate_control.highest_metered_throughput')
    AND timestamp - $start >= 2;
  SELECT CASE WHEN '$server' = 'app' THEN 'lost tiles: not recorded by the application'
         ELSE 'lost tiles: ' || printf('%.0f', COALESCE(MAX(value), 0)) END
  FROM gauges WHERE name = 'video.lost_tiles';"
# "SENT DROPPED" of the bucket's first counters line.
tc_counts() {
  awk '/Sent/ { for (i = 1; i <= NF; i++) { if ($i == "pkt") sent = $(i - 1); if ($i == "(dropped") drop = $(i + 1) }
    sub(",", "", drop); print sent, drop; exit }'
}
read -r sent dropped <<<"$(echo "$tc_stats" | tc_counts)"
share() { awk -v s="$1" -v d="$2" 'BEGIN { printf "%.2f", s + d ? 100 * d / (s + d) : 0 }'; }
echo "tc: $sent packets sent, $dropped dropped ($(share "$sent" "$dropped") %)"
[ -z "$nft_dropped" ] || echo "random loss: nftables dropped $nft_dropped packets"
if [ -s "$work/tc30" ]; then
  read -r sent30 dropped30 <<<"$(tc_counts <"$work/tc30")"
  echo "tc from 30 s: $((sent - sent30)) packets sent, $((dropped - dropped30)) dropped" \
       "($(share $((sent - sent30)) $((dropped - dropped30))) %)"
fi
# The tablet's lines of each second from 30 s on: frames, and the lag of the pictures it stamped.
per_second=$(grep -E "^video: [0-9]+ frames/s" "$work/tablet.log" | tail -n +31 || true)
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }'; }
if [ -n "$per_second" ]; then
  echo "frames a second from 30 s: median $(echo "$per_second" | awk '{ print $2 }' | median)," \
       "lowest $(echo "$per_second" | awk '{ print $2 }' | sort -n | head -1)"
  echo "picture lag from 30 s, median of each second's: $(echo "$per_second" | sed -n 's/.*, lag \([0-9]*\) ms.*/\1/p' | median) ms"
  bytes_median=$(echo "$per_second" | awk '{ print $4 }' | median)
  echo "video from 30 s: median $bytes_median B/s a second," \
       "$(awk -v b="$bytes_median" -v l="$link_bytes" 'BEGIN { printf "%.2f", b / l }') of the link"
fi
# How soon the video itself filled the link: the first of the tablet's seconds to carry 0.6 of it.
grep -E "^video: [0-9]+ frames/s" "$work/tablet.log" |
  awk -v l="$link_bytes" '$4 >= 0.6 * l { printf "video at 0.6 of the link first in second %d: %d B/s\n", NR, $4; found = 1; exit }
    END { if (!found) print "video never carried 0.6 of the link in one second" }'
grep -E "^(picture lag|decoder behind|refused segments)" "$work/tablet.log" || echo "picture lag: no stamped pictures"
