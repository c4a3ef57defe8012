#!/usr/bin/env bash
# Builds the fuzz harnesses with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz and runs every harness at the same time for a bounded time, then prints executions
# and findings per harness. Not part of scripts/test.sh (the seeds run in the normal suite).
#   scripts/fuzz.sh [SECONDS] [HARNESS[:JOBS]...]     (default: 60 seconds, every harness)
# JOBS, or FUZZ_JOBS for all: worker processes per harness (default: the cores shared out over
# the harnesses). The corpora grow from run to run under build-fuzz/fuzz-work/<harness>/corpus.
# Findings are kept as build-fuzz/fuzz-work/<harness>/crash-* (and leak-, timeout-, oom-); run
# one again with build-fuzz/fuzz/fuzz_<harness> <file>, and keep it as a seed once it is mended.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=$root/build-fuzz

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTANKGATE_FUZZ=ON >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target tankgate_fuzzers

harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
    for f in "$build"/fuzz/fuzz_*; do
        [ -f "$f" ] && [ -x "$f" ] || continue
        name=$(basename "$f")
        harnesses+=("${name#fuzz_}")
    done
fi
cores=$(nproc 2>/dev/null || echo 2)
jobs=${FUZZ_JOBS:-$(( cores / ${#harnesses[@]} > 0 ? cores / ${#harnesses[@]} : 1 ))}

# The harnesses make their base folders under TMPDIR: a memory file system when there is one.
scratch=$(mktemp -d "${FUZZ_TMP:-/dev/shm}/tankgate-fuzz-XXXXXX" 2>/dev/null || mktemp -d)
trap 'rm -rf "$scratch"' EXIT

max_len() {
    case $1 in
        coap_reply) echo 24576 ;;  # past the longest reply taken (20480 bytes)
        config_store | xls_workbook) echo 16384 ;;
        *) echo 4096 ;;
    esac
}

work=$build/fuzz-work
declare -A jobs_of
for i in "${!harnesses[@]}"; do
    arg=${harnesses[$i]}
    h=${arg%%:*}
    harnesses[$i]=$h
    jobs_of[$h]=$jobs
    [ "$arg" != "$h" ] && jobs_of[$h]=${arg#*:}
done
for h in "${harnesses[@]}"; do
    [ -x "$build/fuzz/fuzz_$h" ] || { echo "no harness $h" >&2; exit 1; }
    mkdir -p "$work/$h/corpus" "$scratch/$h"
    rm -f "$work/$h/run.log"
    (
        cd "$work/$h"
        TMPDIR=$scratch/$h "$build/fuzz/fuzz_$h" -fork="${jobs_of[$h]}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
            -max_total_time="$seconds" -max_len="$(max_len "$h")" -timeout=20 -rss_limit_mb=2048 \
            -artifact_prefix="$work/$h/" "$work/$h/corpus" "$root/fuzz/corpus/$h" >run.log 2>&1 || true
    ) &
done
wait

printf '%-16s %8s %14s %10s %9s\n' harness seconds executions exec/s findings
for h in "${harnesses[@]}"; do
    log=$work/$h/run.log
    # Fork mode reports "#<executions>: cov: ... exec/s: <rate> ... time: <seconds>s job: ..." lines.
    last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
    execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
    rate=$(sed -nE 's/.* exec\/s:? ([0-9]+).*/\1/p' <<<"$last")
    took=$(sed -nE 's/.* time: ([0-9]+)s.*/\1/p' <<<"$last")
    findings=$(find "$work/$h" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' \) | wc -l)
    printf '%-16s %8s %14s %10s %9s\n' "$h" "${took:-?}" "${execs:-?}" "${rate:-?}" "$findings"
done
