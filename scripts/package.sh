#!/usr/bin/env bash
# Builds the Debian package tankgate_<version>_amd64.deb (after setup.sh: packages, configure,
# build) and checks it with lintian.
#   scripts/package.sh [build-dir]      (default: build; the package is left in build-dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

"$root/scripts/setup.sh" "$build"
cmake --build "$build" --target package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/tankgate_${version}_amd64.deb"
[ -f "$deb" ] || { echo "package.sh: $deb was not made" >&2; exit 1; }
if command -v lintian >/dev/null; then
  lintian --pedantic "$deb"
else
  echo "package.sh: lintian is not installed, the package is not checked" >&2
fi
echo "$deb"
