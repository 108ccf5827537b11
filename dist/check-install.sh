#!/usr/bin/env bash
# Installs the build into a scratch folder as the package would (prefix /usr)
# and checks that what a desktop needs is where it looks for it, and that the
# pieces name each other correctly: the menu entry's program and icon, the
# metainfo's menu entry; the manual pages (compressed, without roff
# warnings), the bash completion, the samples and the copyright file.
#
#   check-install.sh BUILD-DIR SCRATCH-DIR APP-ID CLI-INSTALLED(0|1) SOURCE-DIR
set -euo pipefail
build="$1" scratch="$2" id="$3" cli="$4" source="$5"

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$scratch"
DESTDIR="$scratch" cmake --install "$build" --prefix /usr >/dev/null
root="$scratch/usr"

programs=(vserlnk-tool vserlnk-sim)
[ "$cli" = 1 ] && programs+=(vserlnk)
for p in "${programs[@]}"; do
    [ -x "$root/bin/$p" ] || fail "bin/$p is not installed as a program"
    # Answers without a display, as the help and version of a command do.
    version="$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/bin/$p" --version)" ||
        fail "$p --version failed"
    [[ $version == "$p "* ]] || fail "$p --version printed '$version'"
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

pages=(man1/vserlnk-tool.1 man1/vserlnk-sim.1 man5/vserlnk-table.5)
if [ "$cli" = 1 ]; then
    pages+=(man1/vserlnk.1)
else
    [ ! -e "$root/share/man/man1/vserlnk.1.gz" ] || fail "a manual page for a vserlnk that is not installed"
fi
for page in "${pages[@]}"; do
    gz="$root/share/man/$page.gz"
    [ -f "$gz" ] || fail "${gz#"$scratch"} is missing"
    [ ! -e "$root/share/man/$page" ] || fail "$page is installed uncompressed too"
    # gzip -9n: no name and no time stamp in the header (flags and mtime 0).
    [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' ')" = 0000000000 ] ||
        fail "$page.gz carries a name or time stamp"
    warnings="$(gzip -dc "$gz" | groff -man -ww -z 2>&1)" || fail "$page.gz does not decompress"
    [ -z "$warnings" ] || fail "the manual page $page has roff warnings: $warnings"
done

for name in V-SERLNK-sample.Csv V-SERLNK-sample.Hex; do
    cmp -s "$source/samples/$name" "$root/share/vserlnk-tool/samples/$name" ||
        fail "the sample $name is not installed as it is"
done

copyright="$root/share/doc/vserlnk-tool/copyright"
[ -f "$copyright" ] || fail "${copyright#"$scratch"} is missing"
head -n1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in the machine-readable format"
grep -qx 'Files: \*' "$copyright" || fail "the copyright file has no stanza for every file"
gzip -t "$root/share/doc/vserlnk-tool/changelog.gz" || fail "the changelog is missing or damaged"

# The completion, as bash-completion loads it: by the program's name, and it
# completes (COMP_WORDS as readline splits them, "=" a word of its own).
for p in "${programs[@]}"; do
    script="$root/share/bash-completion/completions/$p"
    [ -f "$script" ] || fail "${script#"$scratch"} is missing"
    bash -c 'source "$1" && complete -p "$2" >/dev/null' _ "$script" "$p" ||
        fail "the completion for $p does not register"
done
completes() {
    local expected="$1" script="$root/share/bash-completion/completions/$2"
    shift
    got="$(bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        f=$(complete -p "$1"); f=${f#*-F }; ${f%% *}; echo "${COMPREPLY[*]}"' _ "$script" "$@")"
    [ "$got" = "$expected" ] || fail "completing '$*' gave '$got', not '$expected'"
}
completes "--port" vserlnk-tool --po
completes "IR KQ24 920D ENOC" vserlnk-sim --model =
if [ "$cli" = 1 ]; then
    completes "ports version send table firmware watch journal" vserlnk ""
    completes "--receiver" vserlnk journal --rec
    completes "write read verify" vserlnk watch --match "ttyUSB*" -- table ""
    completes "write read verify" vserlnk --port /dev/pts/1 table ""
    completes "bar lines json" vserlnk --progress =
fi
echo "installed layout OK under $scratch"
