# Sourced by the end-to-end tests on the peer-to-peer link (scripts/with-p2p-link.sh): they skip
# (77) off the link, print their steps, wait on conditions and ask the link's other namespace
# whether our coordinator is advertised.
if [ "${SORVIK_P2P_LINK:-}" != awdl0 ] || [ -z "${SORVIK_P2P_ENTER_B:-}" ]; then
  echo "skipped: not on the peer-to-peer link (run under scripts/with-p2p-link.sh)"
  exit 77
fi
step() { echo "-- $*"; }
# Waits up to $2 tenths of a second for command $1 to succeed. The limit is of time, not of tries:
# a try can itself take seconds (avahi-browse on a busy machine), and a step that fails must still
# say why before ctest's limit ends the test.
wait_for() {
  local deadline=$(($(date +%s%N) / 100000000 + $2))
  while :; do
    eval "$1" && return 0
    [ $(($(date +%s%N) / 100000000)) -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
advertised() { timeout 5 $SORVIK_P2P_ENTER_B avahi-browse -pt _TessaronP2P._tcp 2>/dev/null | grep -q TessaServer; }
# Waits up to $2 seconds for the background process $1 to end; its exit status (or 127 when it
# was not a child).
finish_within() {
  timeout "$2" tail --pid="$1" -f /dev/null
  wait "$1"
}
# What each thread of process $1 waits in, for a step that timed out: gdb's backtraces where gdb
# is installed, else each thread's kernel wait channel and system call.
thread_stacks() {
  kill -0 "$1" 2>/dev/null || return 0
  echo "== where process $1's threads wait"
  if command -v gdb >/dev/null; then
    timeout 60 gdb -p "$1" -batch -ex "thread apply all bt 30" 2>/dev/null | grep -E '^(Thread|#)' | cut -c1-220
    return 0
  fi
  local task
  for task in /proc/"$1"/task/*; do
    echo "$(cat "$task/comm" 2>/dev/null): wchan $(cat "$task/wchan" 2>/dev/null), syscall $(cut -d' ' -f1 "$task/syscall" 2>/dev/null)"
  done
}
