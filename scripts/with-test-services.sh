#!/usr/bin/env bash
# Runs a command with the services the tests need, started here and stopped on exit:
# - an Xvfb display for the X11-backed tests (unless DISPLAY already names a reachable one);
# - on request (SORVIK_TEST_WINDOW_MANAGER=1), openbox and xcompmgr on that display, for tests that
#   need a window manager's active window; otherwise the display has none;
# - as root, an Xorg server with the dummy driver (tests/services/xorg/dummy.conf), whose screen can
#   grow as Xvfb's cannot, exported as SORVIK_TEST_XORG_DISPLAY for the virtual-display tests;
# - a D-Bus system bus, unless one already answers on /run/dbus/system_bus_socket;
# - an avahi-daemon with tests/services/avahi/avahi-daemon.conf, which keeps every mDNS packet on
#   the loopback interface (IPv4 only). Only when this script started it does it export
#   SORVIK_TEST_AVAHI=loopback, the marker the DNS-SD tests require before they advertise anything:
#   a daemon found running is somebody else's and may publish on a real network.
# Only what this script started is stopped, by its process id.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$(pwd)

. "$root_dir/scripts/lib/test-daemons.sh"

if command -v Xvfb >/dev/null && ! { [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; }; then
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    started $!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    break
  done
fi

if [ "${SORVIK_TEST_WINDOW_MANAGER:-}" = 1 ] && [ -n "${DISPLAY:-}" ] && command -v openbox >/dev/null; then
  # A window mapped before openbox has finished starting can be left unmanaged: wait for the mark
  # its start-up command sets.
  openbox --sm-disable --startup "xprop -root -f _SORVIK_TEST_WM_READY 32c -set _SORVIK_TEST_WM_READY 1" >/dev/null 2>&1 &
  started $!
  for _ in $(seq 100); do xprop -root _SORVIK_TEST_WM_READY 2>/dev/null | grep -q '= 1' && break; sleep 0.1; done
  if command -v xcompmgr >/dev/null; then
    xcompmgr >/dev/null 2>&1 &
    started $!
  fi
fi

start_xorg_dummy() {
  local n pid
  for n in $(seq 121 160); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xorg ":$n" -config "$root_dir/tests/services/xorg/dummy.conf" -noreset -nolisten tcp \
      -logfile "${TMPDIR:-/tmp}/sorvik-xorg-$n.log" >/dev/null 2>&1 &
    pid=$!
    started "$pid"
    for _ in $(seq 100); do
      DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && { export SORVIK_TEST_XORG_DISPLAY=":$n"; return 0; }
      kill -0 "$pid" 2>/dev/null || break  # another run took the number first
      sleep 0.1
    done
  done
  return 1
}
if [ -z "${SORVIK_TEST_XORG_DISPLAY:-}" ] && [ "$(id -u)" -eq 0 ] && command -v Xorg >/dev/null &&
  [ -e /usr/lib/xorg/modules/drivers/dummy_drv.so ]; then
  start_xorg_dummy || echo "with-test-services: the dummy-driver Xorg did not come up" >&2
fi

export AVAHI_COMPAT_NOWARN=1
system_bus=/run/dbus/system_bus_socket

# A bus named by DBUS_SYSTEM_BUS_ADDRESS (a namespace's own, scripts/with-own-network.sh) is the one
# to use: the machine's socket path may belong to another run, which must be neither shared nor
# replaced by one of ours that it would then share.
system_bus_answers() {
  if [ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ]; then bus_answers; else [ -S "$system_bus" ] && bus_answers; fi
}

start_system_bus() {
  [ -z "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || { echo "with-test-services: the bus at $DBUS_SYSTEM_BUS_ADDRESS does not answer" >&2; return 1; }
  [ "$(id -u)" -eq 0 ] || { echo "with-test-services: no system bus and not root, DNS-SD tests will skip" >&2; return 1; }
  command -v dbus-daemon >/dev/null || return 1
  mkdir -p /run/dbus
  rm -f "$system_bus"  # a socket nobody answers on is left over from a bus that is gone
  dbus-daemon --system --nofork --nopidfile >/dev/null 2>&1 &
  started $!
  await_bus "" && return 0
  echo "with-test-services: the D-Bus system bus did not come up" >&2
  return 1
}

start_avahi() {
  [ "$(id -u)" -eq 0 ] || { echo "with-test-services: not root, no avahi-daemon for the DNS-SD tests" >&2; return 1; }
  if avahi-daemon --check 2>/dev/null || avahi_answers; then
    echo "with-test-services: an avahi-daemon runs already; DNS-SD tests that need ours will skip" >&2
    return 1
  fi
  # Some kernels send no multicast on lo without the flag; set it only for as long as we run.
  if ! ip -o link show lo | grep -q MULTICAST; then
    ip link set lo multicast on && on_exit "ip link set lo multicast off"
  fi
  # The daemon's own socket (host-name lookups of nss-mdns) and pid file live here.
  mkdir -p /run/avahi-daemon
  avahi-daemon --file="$root_dir/tests/services/avahi/avahi-daemon.conf" "${avahi_flags[@]}" >/dev/null 2>&1 &
  local pid=$!
  started "$pid"
  if await_avahi "" "$pid"; then
    export SORVIK_TEST_AVAHI=loopback
    return 0
  fi
  echo "with-test-services: avahi-daemon did not come up" >&2
  return 1
}

if command -v avahi-daemon >/dev/null && command -v dbus-send >/dev/null; then
  if system_bus_answers || start_system_bus; then
    start_avahi || true
  fi
fi

"$@"
