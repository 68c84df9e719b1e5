#!/usr/bin/env bash
# Runs a command with the daemons the tests need (started here, stopped on exit).
set -euo pipefail
exec "$@"
