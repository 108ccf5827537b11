#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing for
#
#   bash scripts/deps.sh             everything: the tool, its tests (binutils:
#                                    GNU objcopy makes test firmware images), its
#                                    screenshots, its package and the sanitizer and
#                                    fuzz runs (clang with its runtime libraries,
#                                    llvm-symbolizer), and a PostgreSQL server and Qt's
#                                    driver for it, which the tests of the journal
#                                    server start on their own; what scripts/test.sh
#                                    and CI use
#   bash scripts/deps.sh --package   only what building the Debian package needs
#                                    (no test, screenshot or sanitizer tools)
#   bash scripts/deps.sh --run       what building and running the tool needs
#                                    (scripts/run.sh): the package's set, the
#                                    journal's SQLite driver, a font with
#                                    Japanese glyphs and the sounds
#   bash scripts/deps.sh --virtual   --run and a virtual screen with a VNC
#                                    server (scripts/run.sh --virtual)
#   bash scripts/deps.sh --bench     what the bench of real serial drivers
#                                    needs beside a build (tests/serial-bench/
#                                    run.sh): QEMU, busybox for the guest's
#                                    initramfs, socat, and a virtual screen
#                                    with xdotool, xwd and tesseract to drive
#                                    and read the window in the guest
#
# Runs apt only when something is missing; as root it runs apt itself,
# otherwise through sudo.
set -euo pipefail

# The programs and their package: compiler, CMake, Qt and the libraries the
# programs link (SQLite: the journal's own settings beyond Qt's driver),
# and what cpack's Debian generator calls (file, and dpkg-shlibdeps from
# dpkg-dev, which build-essential brings).
package_build=(
  build-essential cmake pkg-config file
  qt6-base-dev qt6-l10n-tools libgl-dev
  libcanberra-dev libudev-dev libsqlite3-dev
)
# What the tool needs at run time beyond the libraries it links: the
# journal's SQLite driver, a font with the window's Japanese glyphs, and the
# sounds it plays.
run_time=(
  libqt6sql6-sqlite
  fonts-ipafont-gothic
  sound-theme-freedesktop
)
# A screen for a machine without one, and a way to look at it.
virtual_screen=(xvfb xauth x11vnc)
# The bench: QEMU runs Debian's kernel (downloaded by the bench itself) on the
# host's own root; the guest's programs come from the host, as its root.
bench=(qemu-system-x86 busybox-static socat xvfb xauth xdotool x11-apps netpbm tesseract-ocr)
# The rest of the development set: tests, screenshots, sanitizers and
# fuzzing. groff-base reads the manual pages the install check looks at;
# the layout tests lay the windows out in both Japanese fonts the package
# accepts (fonts-ipafont-gothic comes with the run time set).
development=(
  git ninja-build
  fonts-noto-cjk
  libqt6sql6-psql postgresql
  libgtest-dev libgmock-dev
  xvfb xauth
  desktop-file-utils appstream groff-base
  clang libclang-rt-14-dev llvm
  binutils
)

case "${1:-}" in
"") packages=("${package_build[@]}" "${run_time[@]}" "${development[@]}") ;;
--package) packages=("${package_build[@]}") ;;
--run) packages=("${package_build[@]}" "${run_time[@]}") ;;
--virtual) packages=("${package_build[@]}" "${run_time[@]}" "${virtual_screen[@]}") ;;
--bench) packages=("${bench[@]}") ;;
*)
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2
  exit 2
  ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "deps.sh: missing ${missing[*]}; run this as root, or install sudo" >&2
    exit 1
  fi
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
# Through env, as sudo does not pass the caller's environment on.
${sudo[@]+"${sudo[@]}"} env DEBIAN_FRONTEND=noninteractive apt-get update
${sudo[@]+"${sudo[@]}"} env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
