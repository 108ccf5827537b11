#!/usr/bin/env bash
# Takes the README's pictures of the windows (docs/*.png, and in English
# docs/en/*.png) in a virtual X display, with the tool's real fonts and style.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target screenshots
# The windows' own texts (docs/*.png) and the English ones (docs/en/*.png),
# whatever language this shell runs in.
shoot() {
  env -u LC_ALL -u LC_MESSAGES LANGUAGE="$1" LANG="$2" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$top/build/tools/screenshots" "$3"
}
shoot "" C.UTF-8 "$top/docs"
mkdir -p "$top/docs/en"
shoot en en_US.UTF-8 "$top/docs/en"
