#!/usr/bin/env bash
# Installs what is missing, builds the application and starts tessaron-drennor with its defaults on
# $DISPLAY, or on a private Xvfb when no X display answers (nothing is visible there: use
# scripts/run-server.sh on a machine without a display). A second start while one runs wakes the
# running copy and ends at once. Quit from its window or status item, or with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
preset=${SORVIK_PRESET:-dev}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target tessaron-drennor
app=build/$preset/app/Orivane/Orivane/tessaron-drennor
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$app" "$@"
fi
echo "run.sh: no X display answers; starting on a private Xvfb, where no window can be seen." >&2
exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app" "$@"
