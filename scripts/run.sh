#!/usr/bin/env bash
# Installs what is missing, builds the application and starts tessaron-drennor with its defaults on
# $DISPLAY, or on a private Xvfb when no X display answers. A second start while one runs wakes the
# running copy and ends at once.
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
exec xvfb-run -a "$app" "$@"
