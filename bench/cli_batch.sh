#!/usr/bin/env bash
# Time of `vserlnk table write --verify` (a 70-key table) against 1 and 8
# substitute receivers at once, paced at 115200 bit/s, three rounds each.
#   bash bench/cli_batch.sh [BUILD-DIR]
set -euo pipefail
build="$(cd "${1:-$(dirname "$0")/../build}" && pwd)"
work="$(mktemp -d)"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
# A copy in a folder of its own: default settings, nothing written beside the build.
cp "$build/src/vserlnk" "$work/"
for k in $(seq 1 70); do
    printf 'KC:%02d,"KEY%02d",DLM:%d,REP:%d,CMT:\r\n' "$k" "$k" $((k % 4)) $((k % 2))
done >"$work/table.Csv"
ports=()
for i in $(seq 1 8); do
    mkfifo "$work/sim$i"
    "$build/sim/vserlnk-sim" --model=KQ24 --pace >"$work/sim$i" &
    pids+=($!)
    exec {fd}<"$work/sim$i"
    read -r -u "$fd" line
    ports+=(--port "${line##* }")
done
for n in 1 8; do
    for round in 1 2 3; do
        start=$(date +%s.%N)
        "$work/vserlnk" table write "$work/table.Csv" --verify "${ports[@]:0:$((2 * n))}" >/dev/null
        end=$(date +%s.%N)
        printf '%d receiver(s), round %d: %.2f s\n' "$n" "$round" "$(awk "BEGIN{print $end - $start}")"
    done
done
