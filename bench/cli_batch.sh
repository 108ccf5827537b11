#!/usr/bin/env bash
# `vserlnk table write --verify` (a 70-key table) against one substitute
# receiver and against eight at once, round by round in turn, so that a busy
# machine weighs on both alike. Each run: its wall time and the CPU time of
# vserlnk and the processes it starts (user + system; the substitutes' own
# CPU is not counted). Paced at 115200 bit/s (a real line's speed) and
# unpaced (pseudo-terminals at full speed, where the tool's own cost shows).
#   bash bench/cli_batch.sh [BUILD-DIR] [ROUNDS, 3]
set -euo pipefail
build="$(cd "${1:-$(dirname "$0")/../build}" && pwd)"
rounds="${2:-3}"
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

# Eight substitutes of a kind; their ports as "--port P" pairs in the array named $2.
start_substitutes() {
    local kind="$1" i fd line
    local -n out="$2"
    for i in $(seq 1 8); do
        mkfifo "$work/$kind$i"
        "$build/sim/vserlnk-sim" --model=KQ24 $([ "$kind" = paced ] && echo --pace) \
            >"$work/$kind$i" 2>/dev/null &
        pids+=($!)
        exec {fd}<"$work/$kind$i"
        read -r -u "$fd" line
        out+=(--port "${line##* }")
    done
}
paced_ports=()
unpaced_ports=()
start_substitutes paced paced_ports
start_substitutes unpaced unpaced_ports

# One run: "WALL CPU" in seconds.
run() {
    local TIMEFORMAT='%R %U %S'
    { time "$work/vserlnk" table write "$work/table.Csv" --verify "$@" >/dev/null 2>&1; } 2>&1 |
        awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for kind in paced unpaced; do
    declare -n ports="${kind}_ports"
    : >"$work/one" && : >"$work/eight"
    for round in $(seq 1 "$rounds"); do
        read -r w1 c1 < <(run "${ports[@]:0:2}")
        read -r w8 c8 < <(run "${ports[@]}")
        echo "$w1 $c1" >>"$work/one"
        echo "$w8 $c8" >>"$work/eight"
        printf '%-7s round %d: 1 receiver %6.2f s wall, %5.3f s CPU | 8 receivers %6.2f s wall, %5.3f s CPU\n' \
            "$kind" "$round" "$w1" "$c1" "$w8" "$c8"
    done
    w1=$(cut -d' ' -f1 "$work/one" | median); c1=$(cut -d' ' -f2 "$work/one" | median)
    w8=$(cut -d' ' -f1 "$work/eight" | median); c8=$(cut -d' ' -f2 "$work/eight" | median)
    printf '%-7s medians: 8 receivers take %.2fx the wall time of one and %.2fx its CPU (%.2fx per receiver)\n' \
        "$kind" "$(awk "BEGIN{print $w8 / $w1}")" "$(awk "BEGIN{print $c8 / $c1}")" \
        "$(awk "BEGIN{print $c8 / $c1 / 8}")"
    unset -n ports
done
