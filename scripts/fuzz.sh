#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each one,
# starting from its seed corpus in fuzz/corpus/. Inputs that find something
# are kept in the build folder's findings/ and the script fails.
#
#   bash scripts/fuzz.sh                 every target for 20 s (what CI runs)
#   bash scripts/fuzz.sh -t 600          every target for 10 minutes
#   bash scripts/fuzz.sh -r 10000000     every target for 10 million inputs
#   bash scripts/fuzz.sh -t 60 replies   only the named targets
#   BUILD_DIR=... picks the build folder (default build-fuzz).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
seconds=20
runs=""
while getopts "t:r:h" opt; do
    case "$opt" in
    t) seconds="$OPTARG" ;;
    r) runs="$OPTARG" ;;
    *) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(line_assembly keycode_file settings_ini replies cp932 hex_image)

bash "$top/scripts/deps.sh"
build="${BUILD_DIR:-$top/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DVSL_BUILD_FUZZ=ON -DVSL_BUILD_TESTS=OFF \
    -DVSL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$build/findings"
status=0
for name in "${targets[@]}"; do
    # New inputs go to a working corpus in the build folder; the seeds in the
    # repository stay as they are.
    work="$build/corpus/$name"
    mkdir -p "$work"
    limit=(-max_total_time="$seconds")
    [ -z "$runs" ] || limit=(-runs="$runs")
    maxlen=()
    # Lines are cut at 4097 bytes: the assembler needs room to see that.
    [ "$name" != line_assembly ] || maxlen=(-max_len=10000)
    log="$build/findings/$name.log"
    echo "== $name"
    if "$build/fuzz/${name}_fuzz" "${limit[@]}" ${maxlen[@]+"${maxlen[@]}"} -print_final_stats=1 \
        -artifact_prefix="$build/findings/$name-" "$work" "$top/fuzz/corpus/$name" >"$log" 2>&1; then
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        secs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log")
        echo "   no finding: ${execs:-?} executions in ${secs:-$seconds} s"
    else
        status=1
        tail -n 40 "$log"
        echo "   FINDING in $name: see $log and $build/findings/"
    fi
done
exit "$status"
