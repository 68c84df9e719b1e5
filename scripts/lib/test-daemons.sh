# shellcheck shell=bash
# Sourced by the scripts that start the tests' helper daemons (scripts/with-*.sh): the processes
# they start, stopped newest first when the script exits, then what they changed put back, and the
# waits for a D-Bus system bus and an avahi-daemon to answer on it.
#   started PID        stop PID on exit
#   on_exit COMMAND    run COMMAND on exit, after the processes are gone (newest first)
#   bus_answers [ADDRESS], avahi_answers [ADDRESS]   whether the bus at ADDRESS (default: the
#                      system bus) answers, and avahi-daemon on it
#   await_bus ADDRESS, await_avahi ADDRESS PID       wait up to 5 s for them; fail if they do not
#                      answer, or once PID (the daemon) has ended
#   avahi_flags        avahi-daemon's options for a daemon of a test: as root, in the foreground

started_pids=()
exit_undo=()
started() { started_pids+=("$1"); }
on_exit() { exit_undo+=("$1"); }
stop_started() {
  local i
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do kill "${started_pids[i]}" 2>/dev/null || true; done
  for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do wait "${started_pids[i]}" 2>/dev/null || true; done
  for ((i = ${#exit_undo[@]} - 1; i >= 0; i--)); do eval "${exit_undo[i]}" || true; done
}
trap stop_started EXIT
trap 'exit 130' INT TERM

avahi_flags=(--no-chroot --no-drop-root --no-rlimits --no-proc-title)

# $1: the bus address, empty for the system bus; $2: the name that must answer; $3: its method.
dbus_name_answers() {
  if [ -n "$1" ]; then
    DBUS_SYSTEM_BUS_ADDRESS="$1" dbus-send --system --print-reply --dest="$2" / "$3" >/dev/null 2>&1
  else
    dbus-send --system --print-reply --dest="$2" / "$3" >/dev/null 2>&1
  fi
}
bus_answers() { dbus_name_answers "${1:-}" org.freedesktop.DBus org.freedesktop.DBus.GetId; }
avahi_answers() { dbus_name_answers "${1:-}" org.freedesktop.Avahi org.freedesktop.Avahi.Server.GetVersionString; }

await_bus() {
  local _
  for _ in $(seq 100); do bus_answers "$1" && return 0; sleep 0.05; done
  return 1
}
await_avahi() {
  local _
  for _ in $(seq 100); do
    avahi_answers "$1" && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
