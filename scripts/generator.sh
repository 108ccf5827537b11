# Sourced by the build scripts. generator_for BUILD_DIR prints "-G Ninja" for
# a new build folder when Ninja is installed, and nothing for a folder that
# already has a generator (CMake refuses to change it). Ninja compiles a
# target's sources while the libraries it links are still being built, where
# Make waits target by target: a fresh build of everything with GCC on two
# processors took 269 s against 328 s, and less processor time (533 s
# against 648 s).
generator_for() {
    if [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null; then
        echo "-G Ninja"
    fi
}
