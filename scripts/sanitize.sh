#!/usr/bin/env bash
# Builds the unit tests with sanitizers and runs them (after scripts/setup.sh has installed the
# packages), with warnings as errors. GCC 12 warns falsely inside libstdc++ under the sanitizers
# in two places, each silenced where it arises only: <regex> through tests/support/std_regex.h,
# and one test file's flag in tests/storage/CMakeLists.txt.
#   scripts/sanitize.sh asan    AddressSanitizer + UndefinedBehaviorSanitizer: the gtest unit tests
#                               and the console's QtTest tests (build-asan/)
#   scripts/sanitize.sh tsan    ThreadSanitizer: the gtest unit tests (build-tsan/); the console's
#                               tests are left out, Debian's Qt is not built for ThreadSanitizer
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:?asan or tsan}
case "$kind" in
  asan) sanitize=address,undefined; labels='^(unit|qt)$' ;;
  tsan) sanitize=thread; labels='^unit$' ;;
  *) echo "sanitize.sh: unknown kind $kind (asan or tsan)" >&2; exit 2 ;;
esac
build=$root/build-$kind
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTANKGATE_SANITIZE="$sanitize" -DTANKGATE_WERROR=ON >/dev/null
# The build runs its own tools (the picture renderer): their leaks inside Qt are not the tests.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$build" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$root/scripts/sanitizer/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/sanitizer/tsan.supp
ctj=$jobs; [ "$ctj" -gt 8 ] && ctj=8
ctest --test-dir "$build" -L "$labels" --output-on-failure -j "$ctj" --timeout 600
