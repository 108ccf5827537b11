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
#
# Runs apt only when something is missing; as root it runs apt itself,
# otherwise through sudo.
set -euo pipefail

# The programs and their package: compiler, CMake, Qt and the libraries the
# programs link, and what cpack's Debian generator calls (file, and
# dpkg-shlibdeps from dpkg-dev, which build-essential brings).
package_build=(
  build-essential cmake pkg-config file
  qt6-base-dev qt6-l10n-tools libgl-dev
  libcanberra-dev libudev-dev
)
# The rest of the development set: tests, screenshots, sanitizers and fuzzing.
development=(
  git ninja-build
  libqt6sql6-sqlite
  libqt6sql6-psql postgresql
  libgtest-dev libgmock-dev
  sound-theme-freedesktop
  fonts-ipafont-gothic
  xvfb xauth
  desktop-file-utils appstream
  clang libclang-rt-14-dev llvm
  binutils
)

case "${1:-}" in
"") packages=("${package_build[@]}" "${development[@]}") ;;
--package) packages=("${package_build[@]}") ;;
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
