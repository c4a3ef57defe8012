#!/usr/bin/env bash
# Builds the Debian package tankgate_<version>_amd64.deb (after setup.sh: packages, configure,
# build) and checks it with lintian (info tags too) and its programs with hardening-check.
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
  lintian -I --pedantic "$deb"
else
  echo "package.sh: lintian is not installed, the package is not checked" >&2
fi
if command -v hardening-check >/dev/null; then
  # Control-flow enforcement is not among Debian 12's hardening flags; rs485on has no buffer for
  # the stack protector to guard.
  tree=$(mktemp -d)
  trap 'rm -rf "$tree"' EXIT
  dpkg-deb -x "$deb" "$tree"
  lib="$tree/opt/tankgate/KTR-5530/lib/x64"
  hardening-check --nocfprotection "$tree/opt/tankgate/tankgate" "$lib/libqvuart.so" "$lib/libQvGeneralIo.so"
  hardening-check --nocfprotection --nostackprotector "$lib/rs485on"
fi
echo "$deb"
