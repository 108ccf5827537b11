#!/usr/bin/env bash
# Run by .ci/run, and on demand: builds the link, window and journal tests with clang under
# ThreadSanitizer and runs them. The program has no thread of its own for the
# link (reception runs on the user-interface thread); what is left to check
# are the sound thread, the journal's writing thread and the substitute
# receiver's thread that the tests start beside the windows. Qt, GLib and
# SQLite are not instrumented: what they allocate and free on their own
# threads is not checked (ignore_noninstrumented_modules), and reports from
# inside them are set aside by library (tests/tsan.supp). The journal tests
# that start writer processes are left out: TSan's runtime cannot follow the
# way Qt starts a process (its fork check fails inside QProcess::start).
#
# The tests run with address-space randomisation off where the machine
# allows it: with the many random bits of newer kernels, this clang's TSan
# runtime cannot place its shadow memory and stops before the first test.
#
#   bash scripts/tsan.sh [ctest options]
#       default: -R 'Link|MainWindow|KeyCodeTable|Unplug|SetupWindow|Journal|Sound'
#                -E 'ManyWritersAtOnce|WritersThatFindTheDamageAtOnce|EightStationsAtOnce|AfterOtherWritersEnded|AWriterKilledOutright'
#   BUILD_DIR=... picks the build folder (default build-tsan).
set -euo pipefail
source "$(dirname "$0")/clang-build.sh"
build="${BUILD_DIR:-$top/build-tsan}"
clang_build "$build" "-O1 -g -fsanitize=thread -fno-omit-frame-pointer" \
    -DVSL_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Debug -- --target core_tests windows_tests
export TSAN_OPTIONS="suppressions=$top/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1"
cd "$build"
[ $# -gt 0 ] || set -- -R 'Link|MainWindow|KeyCodeTable|Unplug|SetupWindow|Journal|Sound' \
    -E 'ManyWritersAtOnce|WritersThatFindTheDamageAtOnce|EightStationsAtOnce|AfterOtherWritersEnded|AWriterKilledOutright'
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
# A report of the sanitizer fails the run at once. A test that failed
# without one may have failed on time alone (everything runs many times slower here,
# and the tests, which mostly wait, run two per processor): it runs once more, alone.
run() { ${norandom[@]+"${norandom[@]}"} ctest --output-on-failure --timeout 600 "$@"; }
if ! run -j"$((2 * $(nproc)))" "$@"; then
    if grep -q "ThreadSanitizer" Testing/Temporary/LastTest.log; then exit 1; fi
    echo "== failed without a report of the sanitizer: once more, alone"
    run -j1 --rerun-failed
fi
