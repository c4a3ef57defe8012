#!/usr/bin/env bash
# Soak run: the installed headless gateway between the concentrator and cloud simulators for
# MINUTES (default 60) with GAUGES gauges (default 1000) reporting every 300 s. Prints a sample
# row every 10 s (resident set, threads, open descriptors, reports answered and stored) and a
# verdict at the end; exit 0 when every check passed.
#   scripts/soak.sh [MINUTES] [GAUGES] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-60}
gauges=${2:-1000}
build=${3:-$root/build}
[ -x "$build/tankgate/tankgate" ] || [ -f "$build/build.ninja" ] || { echo "no build in $build (run scripts/setup.sh)" >&2; exit 1; }
cmake --build "$build" >/dev/null
exec /usr/bin/python3 "$root/scripts/soak.py" "$minutes" "$gauges" "$build" "$(command -v cmake)"
