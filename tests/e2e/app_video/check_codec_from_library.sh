#!/usr/bin/env bash
# Fails when the program carries its own copy of the codec or the capture path: any qxcodec_* or
# sorvik_display_stream_* function defined in it, or none of them taken from libSorvik. Two copies
# would each keep their own encoders and tables. Usage: check_codec_from_library.sh PROGRAM
set -euo pipefail
program=$1
prefixes='^(qxcodec_|sorvik_display_stream_)'
# Code symbols only: newer nm also lists the linker's call stubs (name$plt, name$got).
own=$(nm --defined-only "$program" | awk '$(NF-1) ~ /^[TtWw]$/ && $NF !~ /\$/ {print $NF}' | grep -E "$prefixes" |
  sort -u || true)
if [ -n "$own" ]; then
  echo "defined in $program itself:"
  printf '  %s\n' $own
  exit 1
fi
taken=$(nm -D --undefined-only "$program" | awk '{print $NF}' | grep -cE "$prefixes" || true)
if [ "$taken" -eq 0 ]; then
  echo "$program takes no codec or capture function from a library"
  exit 1
fi
# Read whole first: grep -q ending the pipe early would fail readelf on a broken pipe (pipefail).
dynamic=$(readelf -d "$program")
if ! grep -q 'NEEDED.*\[libSorvik\.so' <<< "$dynamic"; then
  echo "$program does not load libSorvik"
  exit 1
fi
echo "$taken codec and capture functions from libSorvik, none defined in $program"
