# Shared set-up of the clang builds (sanitizers, fuzzing): sourced, not run.
# Installs what is missing and offers clang_build, which configures and builds
# one folder with clang and the given sanitizer flags, in place of the
# hardening flags of the package build (VSL_HARDENING).
#
#   source "$(dirname "$0")/clang-build.sh"
#   clang_build BUILD_DIR "SANITIZER FLAGS" [cmake options ...] [-- build options ...]
#
# With VSL_BUILD_ONLY=1 in the environment, the script that sourced this ends
# once its build is done, without running anything (.ci/run builds the next
# step's folder that way while the tests of the current step run).
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$top/scripts/deps.sh"
source "$top/scripts/generator.sh"

clang_build() {
    local build="$1" flags="$2"
    shift 2
    local configure=() make=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
    [ $# -eq 0 ] || { shift; make=("$@"); }
    CC=clang CXX=clang++ cmake -S "$top" -B "$build" $(generator_for "$build") -DVSL_BUILD_BENCH=OFF -DVSL_HARDENING=OFF -DVSL_LINE_TABLES_ONLY=ON \
        -DVSL_TEST_OPTIMIZE=-O0 \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
        -DCMAKE_SHARED_LINKER_FLAGS="$flags" ${configure[@]+"${configure[@]}"} >/dev/null
    cmake --build "$build" -j"$(nproc)" ${make[@]+"${make[@]}"}
    if [ -n "${VSL_BUILD_ONLY:-}" ]; then exit 0; fi
}
