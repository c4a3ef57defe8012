#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need, then configures and builds.
# Idempotent: running it again only rebuilds what changed.
#   scripts/setup.sh [build-dir]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

packages=(
  cmake g++ ninja-build pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  libsqlite3-dev sqlite3
  libcurl4-openssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl ca-certificates
  xvfb xauth fonts-noto-cjk
  python3-xlrd poppler-utils
  libsystemd-dev dpkg-dev lintian
  qtmultimedia5-dev libqt5multimedia5-plugins
)
# The console's trend chart.
packages+=(libqt5charts5-dev)
# The console's English translation: lrelease at build time (Qt5LinguistTools for CMake).
packages+=(qttools5-dev qttools5-dev-tools)
# The X connection check of a windowed start; hardening-check for the package test.
packages+=(libxcb1-dev devscripts)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -q
  $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A build folder keeps the generator it was first configured with (CMake refuses another one).
generator=Ninja
if [ -f "$build/CMakeCache.txt" ]; then
  cached=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
  [ -n "$cached" ] && generator=$cached
fi
# TANKGATE_CMAKE_ARGS: extra configure options (CI: -DTANKGATE_WERROR=ON).
cmake -S "$root" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${TANKGATE_CMAKE_ARGS:-}
cmake --build "$build"
