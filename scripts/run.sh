#!/usr/bin/env bash
# Builds the tool and runs it. Unless --real is given, a substitute receiver
# is started first on a pseudo-terminal, the tool is pointed at it through
# its settings file, and the substitute is stopped when the tool exits.
#
#   bash scripts/run.sh [--real] [--virtual] [--model IR|KQ24|920D|ENOC] [-- SUBSTITUTE-OPTIONS]
#       --real    talk to a real receiver: the settings file is left alone
#       --virtual on a machine without a screen: the window goes on a
#                 virtual screen (Xvfb), which a VNC viewer on this machine
#                 sees at the address printed (localhost only; from another
#                 machine through ssh -L 5900:localhost:5900)
#       --model   the receiver model of the build (default KQ24)
#       after --   options for the substitute, e.g. -- --verbose --pace
#                  (build/sim/vserlnk-sim --help lists them)
#   bash scripts/run.sh --set-port SETTINGS-FILE PORT
#       only writes PORT into the settings file, as the run does
set -euo pipefail

top="$(cd "$(dirname "$0")/.." && pwd)"

usage() {
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
}

# Writes PORT as the PortName of the [COMPORT] section of the settings file
# and changes nothing else. The file is CP932 text with CR LF line ends, so
# it is edited as bytes (awk in the C locale) and never re-encoded; a missing
# key goes first into its section, a missing section first into the file,
# and a missing file is created with the one key.
set_port() {
    local ini="$1" port="$2" tmp
    if [ ! -e "$ini" ]; then
        printf '[COMPORT]\r\nPortName=%s\r\n' "$port" >"$ini"
        return
    fi
    tmp="$(mktemp "$ini.XXXXXX")"
    LC_ALL=C PORT="$port" awk '
        { raw[NR] = $0 }
        END {
            eol = (NR == 0 || raw[1] ~ /\r$/) ? "\r" : ""
            entry = "PortName=" ENVIRON["PORT"]
            section = ""; header = 0; key = 0
            for (i = 1; i <= NR; i++) {
                line = raw[i]; sub(/\r$/, "", line)
                if (line ~ /^[ \t]*\[/ && index(line, "]") > 0) {
                    section = line
                    sub(/^[ \t]*\[/, "", section)
                    section = toupper(substr(section, 1, index(section, "]") - 1))
                    if (section == "COMPORT" && !header) header = i
                } else if (section == "COMPORT" && header && !key &&
                           tolower(line) ~ /^[ \t]*portname[ \t]*=/) {
                    key = i
                }
            }
            if (!header) print "[COMPORT]" eol "\n" entry eol
            for (i = 1; i <= NR; i++) {
                if (i == key) print entry (raw[i] ~ /\r$/ ? "\r" : "")
                else print raw[i]
                if (i == header && !key) print entry eol
            }
        }' "$ini" >"$tmp"
    # awk ends every line it prints; keep a file that had no final line end so.
    if [ -s "$ini" ] && [ -n "$(tail -c1 "$ini")" ]; then truncate -s -1 "$tmp"; fi
    cat "$tmp" >"$ini"  # in place, so that the file keeps its owner and mode
    rm -f "$tmp"
}

real=0
virtual=0
model=KQ24
sim_args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --real) real=1 ;;
    --virtual) virtual=1 ;;
    --model)
        [ $# -ge 2 ] || { usage >&2; exit 2; }
        model="$2"
        shift
        ;;
    --model=*) model="${1#--model=}" ;;
    --set-port)
        [ $# -eq 3 ] || { usage >&2; exit 2; }
        set_port "$2" "$3"
        exit 0
        ;;
    --)
        shift
        sim_args=("$@")
        break
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        echo "run.sh: unknown option: $1" >&2
        usage >&2
        exit 2
        ;;
    esac
    shift
done
case "$model" in
IR | KQ24 | 920D | ENOC) ;;
*)
    echo "run.sh: unknown model '$model': IR, KQ24, 920D or ENOC" >&2
    exit 2
    ;;
esac

if [ "$virtual" -eq 0 ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] &&
    [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<'EOT'
run.sh: there is no screen to show the window on (DISPLAY and WAYLAND_DISPLAY
are not set). Run it in a desktop session, or over "ssh -X"; or, on a machine
without a screen, "bash scripts/run.sh --virtual" puts the window on a virtual
screen that a VNC viewer can look at.
EOT
    exit 2
fi
if [ "$virtual" -eq 1 ]; then
    bash "$top/scripts/deps.sh" --virtual
else
    bash "$top/scripts/deps.sh" --run
fi
build="$top/build"
# Only what the tool needs: a new folder is made without the tests (which
# scripts/test.sh adds, with what they need); one made before stays as it is.
tests=()
[ -f "$build/CMakeCache.txt" ] || tests=(-DVSL_BUILD_TESTS=OFF)
cmake -S "$top" -B "$build" -DVSL_MODEL="$model" ${tests[@]+"${tests[@]}"}
cmake --build "$build" -j"$(nproc)" --target vserlnk-tool vserlnk-sim
tool="$build/src/vserlnk-tool"
# The sample firmware image goes into the "Hex" folder beside the tool, where
# the download window's file dialog starts.
mkdir -p "$build/src/Hex"
for image in "$top"/samples/*.Hex; do
    [ -e "$build/src/Hex/$(basename "$image")" ] || cp "$image" "$build/src/Hex/"
done

work="$(mktemp -d)"
sim_pid=""
screen_pids=()
cleanup() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    for pid in ${screen_pids[@]+"${screen_pids[@]}"}; do kill -TERM "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs the tool until it ends; a signal to this script reaches it too (it
# saves and closes as at the close box), and the substitute and the screen
# go once it has ended.
run_tool() {
    local pid status=0
    "$tool" &
    pid=$!
    trap 'kill -TERM "$pid" 2>/dev/null; signalled=130' INT
    trap 'kill -TERM "$pid" 2>/dev/null; signalled=143' TERM
    signalled=0
    while :; do
        wait "$pid" && status=0 || status=$?
        kill -0 "$pid" 2>/dev/null || break
    done
    [ "$signalled" -eq 0 ] || status=$signalled
    exit "$status"
}

if [ "$virtual" -eq 1 ]; then
    # Xvfb picks a free display and says which; x11vnc serves it on the
    # first free port from 5900, to this machine only, says which, and ends
    # with the display.
    mkfifo "$work/display"
    exec {displayfd}<>"$work/display"
    Xvfb -displayfd "$displayfd" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    screen_pids+=($!)
    if ! IFS= read -r -t 20 -u "$displayfd" display || [ -z "$display" ]; then
        echo "run.sh: the virtual screen did not start: $(cat "$work/xvfb.log")" >&2
        exit 1
    fi
    export DISPLAY=":$display"
    unset WAYLAND_DISPLAY
    port="$(x11vnc -display "$DISPLAY" -localhost -nopw -forever -shared -autoport 5900 \
        -bg -o "$work/x11vnc.log" 2>/dev/null | sed -n 's/^PORT=//p')"
    if [ -z "$port" ]; then
        echo "run.sh: the VNC server did not start: $(cat "$work/x11vnc.log" 2>/dev/null)" >&2
        exit 1
    fi
    echo "run.sh: the window is on the virtual screen $DISPLAY; a VNC viewer sees it at" \
        "localhost:$port (from another machine: ssh -L $port:localhost:$port to this one first)"
fi

if [ "$real" -eq 1 ]; then
    run_tool
fi

# The substitute prints the path of its terminal on its first line.
mkfifo "$work/sim.out"
"$build/sim/vserlnk-sim" --model="$model" ${sim_args[@]+"${sim_args[@]}"} >"$work/sim.out" &
sim_pid=$!
exec {sim_out}<"$work/sim.out"
slave=""
if ! IFS= read -r -t 10 -u "$sim_out" slave || [ -z "$slave" ]; then
    echo "run.sh: the substitute receiver did not start" >&2
    exit 1
fi
set_port "$build/src/vserlnk-tool.ini" "$slave"
echo "run.sh: the tool's port is the substitute receiver on $slave"

run_tool
