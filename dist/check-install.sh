#!/usr/bin/env bash
# Installs the build into a scratch folder as the package would (prefix /usr)
# and checks that what a desktop needs is where it looks for it, and that the
# pieces name each other correctly: the menu entry's program and icon, the
# metainfo's menu entry; the manual pages (compressed, without roff
# warnings, in the section they say, naming every option of their program's
# --help), the bash completion (offering exactly the options of each
# program's --help), the samples, the copyright file with the licence and
# the changelog of this version.
#
#   check-install.sh BUILD-DIR SCRATCH-DIR APP-ID CLI-INSTALLED(0|1) SOURCE-DIR
set -euo pipefail
build="$1" scratch="$2" id="$3" cli="$4" source="$5"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The tools this check calls, with the Debian package of each: a missing
# one is named, not blamed on the file it would have read.
for tool in gzip:gzip groff:groff-base od:coreutils cmp:diffutils diff:diffutils; do
    command -v "${tool%%:*}" >/dev/null ||
        fail "this check needs ${tool%%:*} (Debian package ${tool#*:}); bash scripts/deps.sh installs it"
done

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
package_version="$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/vserlnk-tool" --version)"
package_version="${package_version#vserlnk-tool }"
package_version="${package_version%% *}"

# The options a program's --help lists: those on its lines indented by two
# spaces (an option's or a command's line), before the gap that starts the
# description; "--" alone ends options and is none.
help_options() {
    env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/$1" --help |
        sed -n 's/^  \([^ ].*\)$/\1/p' | sed 's/  .*//' |
        grep -oE '(^|[][ ,|])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[][ ,|]//' | sort -u
}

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
    gzip -t "$gz" || fail "$page.gz does not decompress"
    warnings="$(gzip -dc "$gz" | groff -man -ww -z 2>&1)" || fail "groff cannot read $page: $warnings"
    [ -z "$warnings" ] || fail "the manual page $page has roff warnings: $warnings"
    # man finds a page by the section in its folder; the page says which it is in.
    name="${page#man*/}" section="${page##*.}"
    th="$(gzip -dc "$gz" | sed -n 's/^\.TH \([^ ]*\) \([^ ]*\) .*/\1 \2/p')"
    [ "$th" = "$(echo "${name%.*}" | tr a-z A-Z | sed 's/-/\\-/g') $section" ] ||
        fail "$page says it is '.TH $th'"
    text="$(gzip -dc "$gz" | groff -man -Tascii -P-cbou -rHY=0 -rLL=200n 2>/dev/null)"
    for heading in NAME DESCRIPTION "SEE ALSO"; do
        grep -qx "$heading" <<<"$text" || fail "$page has no $heading section"
    done
    [ "$section" != 1 ] || grep -qx SYNOPSIS <<<"$text" || fail "$page has no SYNOPSIS section"
    # A program's page describes every option its --help lists.
    if [ "$section" = 1 ]; then
        for option in $(help_options "${name%.*}"); do
            grep -qe "$option\b" <<<"$text" || fail "$page does not describe $option"
        done
    fi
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
# The programs are under the MIT licence: the stanza for every file says so,
# and the licence's paragraph holds the text of LICENSE (continuation lines
# begin with a space, and " ." stands for an empty line).
[ "$(sed -n '/^Files: \*$/,/^$/s/^License: //p' "$copyright")" = MIT ] ||
    fail "the copyright file's stanza for every file does not say License: MIT"
licence_text="$(sed -n '/^License: MIT$/,/^$/{/^ /{s/^ //;s/^\.$//;p}}' "$copyright")"
[ "$licence_text" = "$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")" ] ||
    fail "the copyright file's MIT licence is not the text of LICENSE"
changelog="$(gzip -dc "$root/share/doc/vserlnk-tool/changelog.gz")" ||
    fail "the changelog is missing or damaged"
# Its latest entry is this version's, signed with a mail address off localhost.
[[ ${changelog%%$'\n'*} == "vserlnk-tool ($package_version) "* ]] ||
    fail "the changelog's latest entry is not version $package_version"
signature="$(sed -n '/^ -- /{p;q}' <<<"$changelog")"
signed='^ -- [^<>]+ <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>  '
[[ $signature =~ $signed && $signature != *[@.]localhost[.\>]* ]] ||
    fail "the changelog's latest entry is not signed with a mail address off localhost: '$signature'"

# The completion, as bash-completion loads it: by the program's name, and it
# completes (COMP_WORDS as readline splits them, "=" a word of its own).
for p in "${programs[@]}"; do
    script="$root/share/bash-completion/completions/$p"
    [ -f "$script" ] || fail "${script#"$scratch"} is missing"
    bash -c 'source "$1" && complete -p "$2" >/dev/null' _ "$script" "$p" ||
        fail "the completion for $p does not register"
done
# What completing the last of the words offers; the first word is the program.
offers() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        f=$(complete -p "$1"); f=${f#*-F }; ${f%% *}; echo "${COMPREPLY[*]}"' \
        _ "$root/share/bash-completion/completions/$1" "$@"
}
completes() {
    local expected="$1"
    shift
    got="$(offers "$@")"
    [ "$got" = "$expected" ] || fail "completing '$*' gave '$got', not '$expected'"
}
completes "--port" vserlnk-tool --po
completes "IR KQ24 920D ENOC" vserlnk-sim --model =
completes "IR KQ24 920D ENOC" vserlnk-sim --model ""
completes "line: nul: lines: loader:" vserlnk-sim --flood =
if [ "$cli" = 1 ]; then
    completes "ports version send table firmware watch journal" vserlnk ""
    completes "--receiver" vserlnk journal --rec
    completes "write read verify" vserlnk watch --match "ttyUSB*" -- table ""
    completes "write read verify check" vserlnk --port /dev/pts/1 table ""
    completes "lines json none" vserlnk --progress =
    completes "lines json none" vserlnk --progress ""
    completes "write read verify check" vserlnk --progress json table ""
fi

# Every option a program's --help lists is offered, and no other: the union
# of what is offered after a dash in each of its commands.
offered_options() {
    local p="$1" command
    shift
    for command in "" "$@"; do
        # shellcheck disable=SC2086 # a command of two words is two words
        offers "$p" $command -
    done | tr ' ' '\n' | sed 's/=$//' | grep -vx -e '' -e -- | sort -u
}
same_options() {
    local p="$1" listed offered
    listed="$(help_options "$p")"
    offered="$(offered_options "$@")"
    [ -n "$listed" ] || fail "no options found in $p --help"
    [ "$listed" = "$offered" ] || fail "the completion of $p offers other options than its --help lists:
$(diff <(echo "$listed") <(echo "$offered") | sed -n 's/^</  not offered:/p;s/^>/  not listed:/p')"
}
same_options vserlnk-tool
same_options vserlnk-sim
if [ "$cli" = 1 ]; then
    same_options vserlnk ports version send table firmware watch journal "watch --"
fi

# Port candidates: adapters and their stable names first, then the UARTs,
# without the ttyS slots the serial driver reserves without one (type 0).
fake="$scratch/fake-ports"
mkdir -p "$fake/dev/serial/by-id" "$fake/sys/ttyS0" "$fake/sys/ttyS1"
touch "$fake/dev/ttyUSB0" "$fake/dev/ttyS0" "$fake/dev/ttyS1" "$fake/dev/serial/by-id/usb-FTDI_A1-port0"
echo 4 >"$fake/sys/ttyS0/type"
echo 0 >"$fake/sys/ttyS1/type"
export VSERLNK_DEV_DIR="$fake/dev" VSERLNK_SYS_DIR="$fake/sys"
candidates="$fake/dev/ttyUSB0 $fake/dev/serial/by-id/usb-FTDI_A1-port0 $fake/dev/ttyS0"
completes "$candidates" vserlnk-tool --port ""
if [ "$cli" = 1 ]; then
    completes "$fake/dev/ttyS0" vserlnk version -p "$fake/dev/ttyS"
fi
unset VSERLNK_DEV_DIR VSERLNK_SYS_DIR
echo "installed layout OK under $scratch"
