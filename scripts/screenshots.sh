#!/usr/bin/env bash
# Takes the README's pictures of the main window (docs/*.png) in a virtual
# X display, with the tool's real fonts and style.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target screenshots
xvfb-run -a -s "-screen 0 1280x1024x24" "$top/build/tools/screenshots" "$top/docs"
