#!/usr/bin/env bash
# Installs the build into a scratch folder as the package would (prefix /usr)
# and checks that what a desktop needs is where it looks for it, and that the
# pieces name each other correctly: the menu entry's program and icon, the
# metainfo's menu entry.
#
#   check-install.sh BUILD-DIR SCRATCH-DIR APP-ID CLI-INSTALLED(0|1)
set -euo pipefail
build="$1" scratch="$2" id="$3" cli="$4"

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
DESTDIR="$scratch" cmake --install "$build" --prefix /usr >/dev/null
root="$scratch/usr"

programs=(vserlnk-tool vserlnk-sim)
[ "$cli" = 1 ] && programs+=(vserlnk)
for p in "${programs[@]}"; do
    [ -x "$root/bin/$p" ] || fail "bin/$p is not installed as a program"
done

entry="$root/share/applications/$id.desktop"
icon="$root/share/icons/hicolor/scalable/apps/$id.svg"
metainfo="$root/share/metainfo/$id.metainfo.xml"
for f in "$entry" "$icon" "$metainfo"; do
    [ -f "$f" ] || fail "${f#"$scratch"} is missing"
done
desktop-file-validate "$entry" || fail "the installed menu entry is not valid"

# The menu runs Exec through the PATH and looks the icon up in the theme.
exec_line="$(sed -n 's/^Exec=//p' "$entry")"
[ -x "$root/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not an installed program"
[ "$(sed -n 's/^Icon=//p' "$entry")" = "$id" ] || fail "Icon= does not name the installed icon"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch the installed menu entry"

man_page="$root/share/man/man1/vserlnk.1"
if [ "$cli" = 1 ]; then
    [ -f "$man_page" ] || fail "the manual page of vserlnk is missing"
    warnings="$(groff -man -ww -z "$man_page" 2>&1)"
    [ -z "$warnings" ] || fail "the manual page has roff warnings: $warnings"
else
    [ ! -e "$man_page" ] || fail "a manual page for a vserlnk that is not installed"
fi
echo "installed layout OK under $scratch"
