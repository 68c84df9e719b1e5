#!/usr/bin/env bash
# Fails when a file git tracks is larger than LIMIT bytes, naming each; exits 77 (skipped) outside
# a git clone.
#
# Usage: scripts/check-file-sizes.sh LIMIT
set -euo pipefail
limit=${1:?usage: scripts/check-file-sizes.sh LIMIT}
cd "$(dirname "$0")/.."
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git clone: nothing to check"; exit 77; }
# A tracked file deleted in the work tree has no size to check.
large=$( { git ls-files -z | xargs -0 -r stat -c '%s %n' 2>/dev/null || true; } | awk -v limit="$limit" '$1 > limit')
if [ -n "$large" ]; then
  echo "tracked files over $limit bytes:"
  echo "$large"
  exit 1
fi
echo "no tracked file over $limit bytes"
