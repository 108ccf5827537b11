#!/usr/bin/env bash
# Builds the tool and every test with clang under AddressSanitizer (leak
# checking on) and UndefinedBehaviorSanitizer (any report ends the test), and
# runs the whole suite.
#
#   bash scripts/sanitize.sh [ctest options, e.g. -R MainWindow]
#   BUILD_DIR=... picks the build folder (default build-asan).
set -euo pipefail
source "$(dirname "$0")/clang-build.sh"
build="${BUILD_DIR:-$top/build-asan}"
clang_build "$build" \
    "-O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
    -DVSL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Debug
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 600 "$@"
