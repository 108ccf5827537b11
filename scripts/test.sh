#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test
# (VSL_BUILD_ONLY=1: builds and stops).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/deps.sh"
build="${BUILD_DIR:-$top/build}"
source "$top/scripts/generator.sh"
cmake -S "$top" -B "$build" $(generator_for "$build") -DVSL_BUILD_TESTS=ON -DVSL_LINE_TABLES_ONLY=ON
cmake --build "$build" -j"$(nproc)"
if [ -n "${VSL_BUILD_ONLY:-}" ]; then exit 0; fi
cd "$build"
# One test per processor: the tests mostly wait (two processors are a
# quarter busy), but twice as many at once made a window test miss its
# receiver's answers now and then on a loaded machine.
ctest --output-on-failure -j"$(nproc)" --timeout 300 "$@"
