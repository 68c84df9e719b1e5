#!/usr/bin/env bash
# Runs CMD in a network namespace of its own, so that tests whose servers listen on the fixed ports
# (44555–44557) and announce them by DNS-SD can run side by side: the namespace has a loopback and
# one Ethernet interface, a private D-Bus system bus and, when the loopback avahi-daemon of
# scripts/with-test-services.sh is in use (SORVIK_TEST_AVAHI=loopback), one of its own with the same
# settings, whose runtime folder is a private mount seen by CMD alone. The X displays stay reachable:
# their sockets are files. Without root, unshare or ip, CMD runs here under a lock that keeps such
# tests one at a time, as before. Listing a test program's tests needs neither.
#
# Usage: scripts/with-own-network.sh CMD [ARG...]
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || { echo "usage: scripts/with-own-network.sh CMD [ARG...]" >&2; exit 2; }

case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
  exec flock "${TMPDIR:-/tmp}/sorvik-server-ports.lock" "$@"
fi

if [ "${SORVIK_OWN_NETWORK_INSIDE:-}" != 1 ]; then
  SORVIK_OWN_NETWORK_INSIDE=1 exec unshare --net --mount --propagation private "$root_dir/scripts/with-own-network.sh" "$@"
fi
unset SORVIK_OWN_NETWORK_INSIDE

# Now inside: the loopback interface up, with the multicast flag mDNS needs, and an Ethernet
# interface with an address of its own (from the documentation range), as a machine on a network
# has: a pairing code carries the addresses besides loopback. Its other end stays here, unused.
ip link set lo up
ip link set lo multicast on
ip link add eth0 type veth peer name eth0-peer
ip link set eth0-peer up
ip addr add 192.0.2.1/24 dev eth0
ip link set eth0 up

. "$root_dir/scripts/lib/test-daemons.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/with-own-network.XXXXXX")
on_exit "rm -rf '$work'"

if [ "${SORVIK_TEST_AVAHI:-}" = loopback ]; then
  unset SORVIK_TEST_AVAHI
  bus="unix:path=$work/system.bus"
  dbus-daemon --system --nofork --nopidfile --address="$bus" >/dev/null 2>&1 &
  started $!
  await_bus "$bus" || echo "with-own-network: the D-Bus bus did not come up" >&2
  export DBUS_SYSTEM_BUS_ADDRESS="$bus"
  # The daemon's socket for host-name lookups (nss-mdns) and its pid file: ours, not the machine's.
  mkdir -p /run/avahi-daemon
  mount -t tmpfs tmpfs /run/avahi-daemon
  avahi-daemon --file="$root_dir/tests/services/avahi/avahi-daemon.conf" "${avahi_flags[@]}" >"$work/avahi.log" 2>&1 &
  pid=$!
  started "$pid"
  if await_avahi "$bus" "$pid"; then
    export SORVIK_TEST_AVAHI=loopback
  else
    echo "with-own-network: avahi-daemon did not come up:" >&2
    cat "$work/avahi.log" >&2
  fi
fi

status=0
"$@" || status=$?
exit "$status"
