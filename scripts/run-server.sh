#!/usr/bin/env bash
# Installs what is missing, builds the server runner and starts it with its defaults: the desktop
# flavour on port 44555, the pairing QR code in the terminal, pairing answered here. Ctrl-C stops it
# with the state stores saved. Without an X display a private Xvfb serves the capture region.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
preset=${SORVIK_PRESET:-dev}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target server_runner
runner=build/$preset/tools/server-runner/server-runner
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$runner" "$@"
fi
exec xvfb-run -a "$runner" "$@"
