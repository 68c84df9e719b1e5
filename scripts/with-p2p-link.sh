#!/usr/bin/env bash
# Runs CMD in the first of two network namespaces of its own, joined by a veth pair whose ends are
# both named "awdl0" (10.233.0.1/24 and 10.233.0.2/24). Each namespace gets a private D-Bus system
# bus and an avahi-daemon confined to its awdl0 (tests/services/avahi/avahi-p2p.conf, host names
# tessa-p2p-a and tessa-p2p-b), whose runtime folder is a private mount, so neither meets the
# machine's own daemon nor anything outside the pair. CMD is told:
#   SORVIK_P2P_LINK=awdl0       the marker the link tests require (they skip, saying why, without it)
#   DBUS_SYSTEM_BUS_ADDRESS     the first namespace's bus: DNS-SD calls go to its daemon
#   SORVIK_P2P_ENTER_B          a command prefix that runs a command in the second namespace with
#                               that side's bus, e.g. $SORVIK_P2P_ENTER_B avahi-browse -rpt _x._tcp
#   SORVIK_P2P_NETNS_A / _B     the namespaces' names
# Only what this script made is stopped (by process id) and removed. Without root, or without
# ip, dbus-daemon or avahi-daemon, CMD runs as it is, without the marker.
#
# Usage: scripts/with-p2p-link.sh CMD [ARG...]
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$(pwd)

unavailable() {
  echo "with-p2p-link: $1; running without the peer-to-peer link" >&2
  exec "$@"
}
[ $# -gt 0 ] || { echo "usage: scripts/with-p2p-link.sh CMD [ARG...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || unavailable "not root" "$@"
for tool in ip dbus-daemon dbus-send avahi-daemon unshare; do
  command -v "$tool" >/dev/null || unavailable "no $tool" "$@"
done

stem="p2pl$$"
ns_a="${stem}a"
ns_b="${stem}b"
. "$root_dir/scripts/lib/test-daemons.sh"
work=$(mktemp -d /tmp/with-p2p-link.XXXXXX)
on_exit "rm -rf '$work'"
on_exit "ip netns del '$ns_b' 2>/dev/null"
on_exit "ip netns del '$ns_a' 2>/dev/null"

ip netns add "$ns_a"
ip netns add "$ns_b"
ip link add "${stem}p" netns "$ns_a" type veth peer name "${stem}q" netns "$ns_b"
ip -n "$ns_a" link set "${stem}p" name awdl0
ip -n "$ns_b" link set "${stem}q" name awdl0
ip -n "$ns_a" addr add 10.233.0.1/24 dev awdl0
ip -n "$ns_b" addr add 10.233.0.2/24 dev awdl0
for ns in "$ns_a" "$ns_b"; do
  ip -n "$ns" link set lo up
  ip -n "$ns" link set awdl0 up
done

# One side: its bus (a socket in our folder; path sockets do not depend on the namespace) and its
# daemon, in the namespace, with /run/avahi-daemon mounted over privately.
start_side() {
  local ns=$1 side=$2
  local bus="unix:path=$work/$side.bus"
  dbus-daemon --system --nofork --nopidfile --address="$bus" >/dev/null 2>&1 &
  started $!
  await_bus "$bus" || { echo "with-p2p-link: the $side bus did not come up" >&2; return 1; }
  sed "s/^host-name=.*/host-name=tessa-p2p-$side/" "$root_dir/tests/services/avahi/avahi-p2p.conf" > "$work/$side.conf"
  mkdir -p /run/avahi-daemon
  ip netns exec "$ns" unshare --mount --propagation private env DBUS_SYSTEM_BUS_ADDRESS="$bus" sh -c \
    'mount -t tmpfs tmpfs /run/avahi-daemon && exec avahi-daemon "$@"' \
    sh --file="$work/$side.conf" "${avahi_flags[@]}" >"$work/$side.avahi.log" 2>&1 &
  local pid=$!
  started "$pid"
  await_avahi "$bus" "$pid" && return 0
  echo "with-p2p-link: the $side avahi-daemon did not come up:" >&2
  cat "$work/$side.avahi.log" >&2 || true
  return 1
}
start_side "$ns_a" a
start_side "$ns_b" b

export AVAHI_COMPAT_NOWARN=1
# The loopback daemon of with-test-services.sh is not on this bus.
unset SORVIK_TEST_AVAHI
export SORVIK_P2P_LINK=awdl0
export SORVIK_P2P_NETNS_A="$ns_a"
export SORVIK_P2P_NETNS_B="$ns_b"
export SORVIK_P2P_ENTER_B="ip netns exec $ns_b env DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/b.bus"
status=0
ip netns exec "$ns_a" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/a.bus" "$@" || status=$?
exit "$status"
