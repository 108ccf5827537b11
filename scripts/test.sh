#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/deps.sh"
build="${BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -DVSL_BUILD_TESTS=ON -DVSL_LINE_TABLES_ONLY=ON
cmake --build "$build" -j"$(nproc)"
cd "$build"
# The tests mostly wait (for the substitute's answers and time-outs, for the
# processes they start): one per processor kept two processors a quarter
# busy, so twice as many run at once.
ctest --output-on-failure -j"$((2 * $(nproc)))" --timeout 300 "$@"
