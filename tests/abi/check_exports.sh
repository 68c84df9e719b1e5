#!/usr/bin/env bash
# Fails when the library exports anything but C functions of its public prefixes, or lacks a
# required one. Usage: check_exports.sh LIBRARY [REQUIRED_SYMBOL...]
set -euo pipefail
lib=$1; shift
allowed='^(sorvik_|qxcodec_|QXRateStateMachine|tessa_accessories_warehouse_|networks_)'
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
bad=$(printf '%s\n' "$symbols" | grep -v -E "$allowed" | grep -v '^$' || true)
if [ -n "$bad" ]; then
  echo "exported symbols outside the C interface:"
  printf '  %s\n' $bad
  exit 1
fi
mangled=$(printf '%s\n' "$symbols" | grep '^_Z' || true)
if [ -n "$mangled" ]; then
  echo "C++ symbols exported:"; printf '  %s\n' $mangled; exit 1
fi
kinds=$(nm -D --defined-only "$lib" | awk '$2 != "T" {print $3 " (" $2 ")"}')
if [ -n "$kinds" ]; then
  echo "exports that are not functions:"; printf '  %s\n' "$kinds"; exit 1
fi
# A here-string, not a pipe: grep -q leaves at its first match, and under pipefail the writer's
# SIGPIPE would read as a missing export.
for required in "$@"; do
  if ! grep -qx -- "$required" <<< "$symbols"; then
    echo "missing export: $required"; exit 1
  fi
done
echo "$(printf '%s\n' "$symbols" | grep -c .) exported C functions"
