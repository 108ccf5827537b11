#!/usr/bin/env bash
# Runs CI as it runs on a new machine, several times, before a change lands:
# each run on a clean clone of HEAD, `bash .ci/run`, its time and status.
#
#   bash scripts/ci-clones.sh            3 runs in a row, then one with a second
#                                        copy of the suite running beside it, then
#                                        one on two processors (taskset -c 0,1)
#   bash scripts/ci-clones.sh RUN...     only these: plain, load, two-cpus
#
# A test that fails one run in ten fails one landing in ten: every run must
# pass. The clones and the logs of failed runs stay in the folder printed.
set -uo pipefail
top="$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)" || exit 2
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(plain plain plain load two-cpus)
base="$(mktemp -d /tmp/ci-clones.XXXXXX)"
failed=0
i=0
for kind in "${runs[@]}"; do
    i=$((i + 1))
    d="$base/run$i-$kind"
    git clone -q "$top" "$d/src"
    pin=() loadpid=""
    case "$kind" in
    plain) ;;
    two-cpus) pin=(taskset -c 0,1) ;;
    load)
        servers_before="$(pgrep -f -- '-k /tmp/vsl-pg-' | sort)"
        git clone -q "$top" "$d/load"
        # A session of its own, so that the whole suite beside it ends at once.
        setsid bash -c 'cd "$1" && while :; do bash scripts/test.sh >"$2" 2>&1 || true; done' _ \
            "$d/load" "$d/load.log" &
        loadpid=$!
        ;;
    *)
        echo "ci-clones.sh: unknown run '$kind' (plain, load, two-cpus)" >&2
        exit 2
        ;;
    esac
    start=$SECONDS
    (cd "$d/src" && CI=true ${pin[@]+"${pin[@]}"} bash .ci/run >"$d/ci.log" 2>&1)
    status=$?
    took=$((SECONDS - start))
    if [ -n "$loadpid" ]; then
        kill -- -"$loadpid" 2>/dev/null
        wait "$loadpid" 2>/dev/null
        # A journal test ended in the middle leaves its PostgreSQL server.
        for pid in $(comm -13 <(echo "$servers_before") <(pgrep -f -- '-k /tmp/vsl-pg-' | sort)); do
            kill -INT "$pid" 2>/dev/null
        done
    fi
    passed="$(grep -E 'tests passed' "$d/ci.log" | sed 's/^/  /' | tr '\n' ' ')"
    if [ $status -eq 0 ]; then
        echo "run $i ($kind): passed in $took s;$passed"
        rm -rf "$d"
    else
        failed=$((failed + 1))
        echo "run $i ($kind): FAILED (status $status) after $took s in" \
            "'$(grep -E '^== ' "$d/ci.log" | tail -n 1)': see $d/ci.log"
        grep -E '^\s+[0-9]+ - ' "$d/ci.log" | head -n 5
        rm -rf "$d/src/build"* "$d/load"
    fi
done
echo "$((${#runs[@]} - failed)) passed, $failed failed"
[ $failed -eq 0 ] && rm -rf "$base"
[ $failed -eq 0 ]
