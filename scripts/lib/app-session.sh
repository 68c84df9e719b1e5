# shellcheck shell=bash
# Sourced by the video scripts for `--server app`: tessaron-drennor in place of the runner, started
# as a user who connected a tablet before (so it boots at once, without onboarding), in folders of
# its own under DIR, with each new tablet's approval alert answered with Return. Like
# video-session.sh, it appends what it starts to the caller's `pids`.

app_session_lib=$(dirname "${BASH_SOURCE[0]}")

# Sets `app` to the application of SORVIK_BUILD or else build/$SORVIK_PRESET (default ci),
# building it when missing.
app_session_program() {
  local preset=${SORVIK_PRESET:-ci}
  local build=${SORVIK_BUILD:-build/$preset}
  app=$build/app/Orivane/Orivane/tessaron-drennor
  if [ ! -x "$app" ]; then
    if [ -n "${SORVIK_BUILD:-}" ]; then
      cmake --build "$build" --target tessaron-drennor
    else
      cmake --preset "$preset" >/dev/null
      cmake --build --preset "$preset" --target tessaron-drennor
    fi
  fi
  app=$(realpath "$app")
}

# Starts the application on DISPLAY under the command prefix given after it, its log in
# DIR/app.log and its process id in DIR/app.pid; sets `app_pid` once its server manager is online. Every half second a tablet's
# approval alert, when one is up, gets Return. With `app_session_saved_meter` set to KEY=BYTES_PER_S
# the application starts with that rate saved for a link.
app_session_start() {
  local dir=$1 on=$2
  shift 2
  command -v xdotool >/dev/null || { echo "xdotool is missing: scripts/install-deps.sh" >&2; return 1; }
  sh "$app_session_lib/../../tests/e2e/app_onboarding/store_known_user.sh" "$dir/app/config"
  if [ -n "${app_session_saved_meter:-}" ]; then
    # The meter's saved rate for a link ("KEY=BYTES_PER_S"), as an earlier session on it left it.
    python3 -c 'import plistlib, sys
path, entry = sys.argv[1], sys.argv[2]
key, rate = entry.split("=", 1)
with open(path, "rb") as f: defaults = plistlib.load(f)
defaults[key] = int(rate)
with open(path, "wb") as f: plistlib.dump(defaults, f)' "$dir/app/config/com.tessa-hq.TessaronDrennorMac.plist" "$app_session_saved_meter"
  fi
  local guard
  guard=$((30000 + RANDOM % 20000))
  env DISPLAY="$on" HOME="$dir/app" XDG_CONFIG_HOME="$dir/app/config" XDG_STATE_HOME="$dir/app/state" \
    XDG_DATA_HOME="$dir/app/data" XDG_CACHE_HOME="$dir/app/cache" TESSARON_DRENNOR_GUARD_PORT="$guard" NO_COLOR=1 \
    "$@" "$app" >"$dir/app.log" 2>&1 &
  app_pid=$!
  echo "$app_pid" >"$dir/app.pid"
  (
    while sleep 0.5; do
      kill -0 "$app_pid" 2>/dev/null || exit 0
      # Every window that matches: a freshly mapped alert may not take the key at once.
      # Under the application's own prefix: in a network namespace the display's socket is that
      # namespace's, and the same number outside it may be another X server.
      for id in $("$@" env DISPLAY="$on" xdotool search --name ' wants to connect' 2>/dev/null); do
        "$@" env DISPLAY="$on" xdotool windowraise "$id" windowfocus --sync "$id" key --clearmodifiers --window "$id" \
          Return >/dev/null 2>&1 || true
        "$@" env DISPLAY="$on" xdotool key --clearmodifiers Return >/dev/null 2>&1 || true
      done
    done
  ) &
  pids+=($!)
  local _
  for _ in $(seq 600); do
    grep -q "Server: server manager online" "$dir/app.log" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the application did not come online:" >&2
  tail -20 "$dir/app.log" >&2
  return 1
}
