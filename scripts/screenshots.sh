#!/usr/bin/env bash
# Takes the README's pictures of the windows (docs/*.png, in English
# docs/en/*.png, on a Japanese desktop docs/ja/*.png) in a virtual X display,
# with the tool's real fonts and style.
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
mkdir -p "$top/docs/en" "$top/docs/ja"
shoot en en_US.UTF-8 "$top/docs/en"
# A Japanese desktop: the same texts, in the font such a desktop picks.
shoot "" ja_JP.UTF-8 "$top/docs/ja"
