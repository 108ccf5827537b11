#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs each one,
# starting from its seed corpus in fuzz/corpus/, as many at once as there are
# processors (each target still gets its whole time). Inputs that find
# something are kept in the build folder's findings/ and the script fails.
#
#   bash scripts/fuzz.sh                 every target for 20 s (what CI runs)
#   bash scripts/fuzz.sh -t 600          every target for 10 minutes
#   bash scripts/fuzz.sh -r 10000000     every target for 10 million inputs
#   bash scripts/fuzz.sh -t 60 replies   only the named targets
#   BUILD_DIR=... picks the build folder (default build-fuzz).
set -euo pipefail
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

source "$(dirname "$0")/clang-build.sh"
# Every fuzz/<name>_fuzz.cpp is a target.
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$top"/fuzz/*_fuzz.cpp; do
        f="${f##*/}"
        targets+=("${f%_fuzz.cpp}")
    done
fi
build="${BUILD_DIR:-$top/build-fuzz}"
# The fuzz build brings its own instrumentation (see the top-level CMakeLists).
clang_build "$build" "" -DVSL_BUILD_FUZZ=ON -DVSL_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -- --target fuzz_targets

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$build/findings"
# One target: what it found, or that it found nothing, goes to
# findings/<name>.summary.
fuzz_one() {
    local name="$1"
    # New inputs go to a working corpus in the build folder; the seeds in the
    # repository stay as they are.
    local work="$build/corpus/$name"
    mkdir -p "$work"
    local limit=(-max_total_time="$seconds")
    [ -z "$runs" ] || limit=(-runs="$runs")
    local maxlen=()
    # Lines are cut at 4097 bytes: the assembler needs room to see that.
    [ "$name" != line_assembly ] || maxlen=(-max_len=10000)
    local log="$build/findings/$name.log" summary="$build/findings/$name.summary"
    if "$build/fuzz/${name}_fuzz" "${limit[@]}" ${maxlen[@]+"${maxlen[@]}"} -print_final_stats=1 \
        -artifact_prefix="$build/findings/$name-" "$work" "$top/fuzz/corpus/$name" >"$log" 2>&1; then
        local execs secs
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        secs=$(sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/\2/p' "$log")
        echo "   no finding: ${execs:-?} executions in ${secs:-$seconds} s" >"$summary"
    else
        { tail -n 40 "$log"; echo "   FINDING in $name: see $log and $build/findings/"; } >"$summary"
    fi
}

status=0
pids=()
for name in "${targets[@]}"; do
    while [ "$(jobs -pr | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
    rm -f "$build/findings/$name.summary"
    fuzz_one "$name" &
    pids+=($!)
done
for i in "${!targets[@]}"; do
    wait "${pids[$i]}" 2>/dev/null || true
    echo "== ${targets[$i]}"
    summary="$build/findings/${targets[$i]}.summary"
    if [ -f "$summary" ] && ! grep -q "FINDING in" "$summary"; then
        cat "$summary"
    else
        status=1
        cat "$summary" 2>/dev/null || echo "   no summary: the run of ${targets[$i]} did not finish"
    fi
done
exit "$status"
