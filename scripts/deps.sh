#!/usr/bin/env bash
# Installs the Debian 12 packages the tool, its tests (binutils: GNU objcopy
# makes test firmware images), its screenshots, its package and the sanitizer
# and fuzz runs (clang with its runtime libraries, llvm-symbolizer) need.
# Runs apt only when something is missing; uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  qt6-base-dev libgl-dev libqt6sql6-sqlite
  libgtest-dev libgmock-dev
  libcanberra-dev sound-theme-freedesktop
  libudev-dev libqt6sql6-sqlite
  fonts-ipafont-gothic
  xvfb xauth
  desktop-file-utils appstream
  clang libclang-rt-14-dev llvm
  binutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
