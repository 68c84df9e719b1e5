#!/usr/bin/env bash
# Encodes 60 synthetic 1280×720 frames with the codec's H.264 encoder on the libavcodec/x264
# backend (tools/h264-sample) and has ffprobe read the Annex B file back: it prints
# codec,width,height,frames and succeeds only on h264,1280,720,60.
#
#   scripts/h264-probe.sh [build-dir]     # default build/dev, configured with `cmake --preset dev`
#
# H264_SAMPLE=/path/to/h264_sample uses that program instead of building it (ctest does this).
# Needs ffprobe (Debian package ffmpeg); exits 77 without it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/dev}
expected="h264,1280,720,60"

command -v ffprobe >/dev/null || { echo "ffprobe is missing: apt-get install -y ffmpeg" >&2; exit 77; }

sample=${H264_SAMPLE:-}
if [ -z "$sample" ]; then
  [ -f "$build/CMakeCache.txt" ] || { echo "$build is not configured: cmake --preset dev" >&2; exit 1; }
  cmake --build "$build" --target h264_sample >/dev/null
  sample=$(find "$build" -name h264_sample -type f -perm -u+x | head -n1)
fi

stream=$(mktemp --suffix=.h264)
trap 'rm -f "$stream"' EXIT
"$sample" "$stream"

actual=$(ffprobe -v error -f h264 -select_streams v:0 -count_frames \
  -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$stream")
echo "$actual"
if [ "$actual" != "$expected" ]; then
  echo "expected $expected" >&2
  exit 1
fi
