#!/usr/bin/env bash
# On demand: builds the link and window tests with clang under
# ThreadSanitizer and runs them. Qt itself is not instrumented, so its own
# futex-based hand-offs are suppressed (tests/tsan.supp says why, one by one).
#
#   bash scripts/tsan.sh [ctest options]     default: -R 'Link|MainWindow|KeyCodeTable|Unplug'
#   BUILD_DIR=... picks the build folder (default build-tsan).
set -euo pipefail
source "$(dirname "$0")/clang-build.sh"
build="${BUILD_DIR:-$top/build-tsan}"
clang_build "$build" "-O1 -g -fsanitize=thread -fno-omit-frame-pointer" \
    -DVSL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Debug -- --target core_tests windows_tests
export TSAN_OPTIONS="suppressions=$top/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
cd "$build"
[ $# -gt 0 ] || set -- -R 'Link|MainWindow|KeyCodeTable|Unplug'
ctest --output-on-failure -j"$(nproc)" --timeout 600 "$@"
