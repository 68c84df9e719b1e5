#!/usr/bin/env bash
# Renders the program's icon (resources/icons/tessaron-drennor.svg) into the PNG sizes the icon
# theme installs, beside it. Run after changing the SVG and commit the PNGs (rsvg-convert comes
# with Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../resources/icons"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" --output "tessaron-drennor-$size.png" tessaron-drennor.svg
done
