# The bench's scenarios, one function each, run in the guest by guest.sh in
# the order of SCENARIOS (run.sh reads the list too). A scenario prints why it
# failed on standard error and returns non-zero; what the programs printed
# stays in /run/bench (the host's run folder, kept with --keep).
#
# Ports in the guest: the FTDI adapter (QEMU's usb-serial, ftdi_sio) by its
# stable name, and the 16550 UART on ttyS1 (ttyS0 is the console). The host
# starts the substitute of each scenario (`ask sub PORT OPTIONS`) behind the
# port's chardev socket; when the substitute hangs up, QEMU unplugs the
# adapter, as a pulled cable does.
# shellcheck shell=bash

SCENARIOS=(
    ports
    ports_uart_type
    version_ftdi
    version_uart
    table_write_ftdi
    table_read_ftdi
    firmware_ftdi
    table_write_uart
    table_read_uart
    firmware_uart
    line_8e2_ftdi
    line_8e2_uart
    rate_76800_ftdi
    rate_76800_uart
    pull_send_waiting_reply
    pull_send_waiting_quiet
    pull_send_device_del
    pull_table_write_setup
    pull_table_write_writing
    pull_table_write_verifying
    pull_table_read_reading
    pull_firmware_setup
    pull_firmware_boot_loader
    pull_firmware_erasing
    pull_firmware_image
    watch_replug
    permission_hint
    window_line_7e2_ftdi
    window_line_7e2_uart
    window_pull_and_reconnect
    window_return_during_message
    window_other_model
)

FTDI=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_HIL0001-if00-port0
UART=/dev/ttyS1
TABLE=${REPO:-}/samples/V-SERLNK-sample.Csv
IMAGE=${REPO:-}/samples/V-SERLNK-sample.Hex
VSERLNK=${BUILD:-}/src/vserlnk

fail() {
    echo "$*" >&2
    return 1
}

# vsl [-t SECONDS] ARGS...: vserlnk from the host's build, bounded (60 s, or
# SECONDS: a command that is still running then has failed); its output in
# $out and $err, its exit status in $rc (124: still running at the bound).
vsl() {
    local bound=60
    if [ "$1" = -t ]; then
        bound=$2
        shift 2
    fi
    rc=0
    timeout -k 5 "$bound" "$VSERLNK" "$@" >"$share/last.out" 2>"$share/last.err" || rc=$?
    out=$(cat "$share/last.out")
    err=$(cat "$share/last.err")
    {
        echo "\$ vserlnk $*"
        cat "$share/last.out" "$share/last.err"
        echo "(status $rc)"
    } >>"$share/commands.log"
}

# expect_status N: the last vsl command ended with status N.
expect_status() {
    [ "$rc" = "$1" ] && return 0
    [ "$rc" = 124 ] && fail "still running after its bound; ${err##*$'\n'}" && return 1
    fail "status $rc, not $1: $(printf '%s' "$err" | tail -2)"
}

# wait_for COMMAND...: until the command succeeds, 30 s at most (devices
# come and go here in a second or two).
wait_for() {
    local end=$((SECONDS + 30))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.1
    done
}
gone() { [ ! -e "$1" ]; }

# ftdi_with OPTIONS...: a new substitute behind the FTDI adapter, plugged
# in, with udev's link in place. The last one is unplugged first, so that
# its link cannot be taken for the new one's.
ftdi_with() {
    ask stop ftdi || return 1
    wait_for gone "$FTDI" || fail "$FTDI stayed after the adapter was unplugged" || return 1
    ask sub ftdi "$@" || fail "the host did not start the substitute" || return 1
    wait_for test -e "$FTDI" || fail "$FTDI did not appear" || return 1
    udevadm settle --timeout=30
}
uart_with() {
    ask sub uart "$@" || fail "the host did not start the substitute"
}

# The lines the host's substitute on PORT received so far.
received() { grep -c ' <- #' "$share/$1.log"; }
received_at_least() { [ "$(received "$1")" -ge "$2" ]; }

# trace_has REGEX: what the guest asked of the emulated chips (QEMU's trace
# events on the host) since the last look holds a line matching REGEX.
trace_has() {
    ask trace || return 1
    grep -Eq "$1" "$share/trace.txt"
}

# Later looks at the trace see only what comes after this.
trace_mark() { ask trace; }

# The settings file that vserlnk and the window share: beside the program,
# the build folder being writable in the guest (its overlay).
settings() {
    local file=$BUILD/src/vserlnk-tool.ini
    printf '[COMPORT]\r\n' >"$file"
    local kv
    for kv in "$@"; do printf '%s\r\n' "$kv" >>"$file"; done
}

cleanup_scenario() {
    window_stop
    rm -f "$BUILD/src/vserlnk-tool.ini"
}

# ---- What the drivers show --------------------------------------------------

# The adapter with its by-id name, USB id and serial number; the 16550s
# (console ttyS0, ttyS1, QEMU's pci-serial on ttyS2), and not ttyS3, a slot
# that the 8250 driver keeps without a UART behind it.
scenario_ports() {
    ftdi_with || return 1
    vsl ports
    expect_status 0 || return 1
    local row
    row=$(grep -F "$FTDI" <<<"$out") || fail "no by-id name in: $out" || return 1
    [[ $row == *0403:6001* ]] || fail "no USB id 0403:6001 in: $row" || return 1
    [[ $row == *HIL0001* ]] || fail "no serial number HIL0001 in: $row" || return 1
    grep -q '^/dev/ttyS1\b' <<<"$out" || fail "no ttyS1 in: $out" || return 1
    grep -q '^/dev/ttyS2\b' <<<"$out" || fail "no ttyS2 (pci-serial) in: $out" || return 1
    ! grep -q '^/dev/ttyS3\b' <<<"$out" || fail "ttyS3 has no UART, yet: $out"
}
# What the driver found behind a ttyS (TIOCGSERIAL, /sys/class/tty/*/type):
# the operator tells a real UART from a slot by it.
scenario_ports_uart_type() {
    vsl ports -p ttyS1
    expect_status 0 || return 1
    grep '^/dev/ttyS1\b' <<<"$out" | grep -q 16550 || fail "no UART type for ttyS1 in: $out"
}

# ---- Jobs over each port ----------------------------------------------------

# job PORT: version, table write --verify, table read and firmware.
job_version() {
    vsl version -p "$1"
    expect_status 0 || return 1
    [[ $out == *V-SERLNK-KQ24* ]] || fail "no version in: $out"
}
job_table_write() {
    vsl table write "$TABLE" --verify -p "$1" --progress=none
    expect_status 0 || return 1
    [[ $out == *"ok, verified"* ]] || fail "not verified: $out"
}
# The sample written, then read into a file: the same keys, without the
# comments (which stay on the station).
job_table_read() {
    vsl table write "$TABLE" -p "$1" --progress=none
    expect_status 0 || return 1
    local file=/tmp/read-$RANDOM.Csv
    vsl table read "$file" -p "$1" --progress=none
    expect_status 0 || return 1
    diff <(grep '^KC' "$TABLE" | tr -d '\r' | sed 's/,CMT:.*//') \
        <(tr -d '\r' <"$file" | sed 's/,CMT:.*//') >"$share/table-read.diff" ||
        fail "read back otherwise: $(head -3 "$share/table-read.diff")"
}
job_firmware() {
    vsl firmware "$IMAGE" -p "$1" --progress=none
    expect_status 0 || return 1
    [[ $out == *Completed* ]] || fail "not completed: $out"
}

scenario_version_ftdi() { ftdi_with && job_version "$FTDI"; }
scenario_version_uart() { uart_with && job_version "$UART"; }
scenario_table_write_ftdi() { ftdi_with && job_table_write "$FTDI"; }
scenario_table_read_ftdi() { ftdi_with && job_table_read "$FTDI"; }
scenario_firmware_ftdi() { ftdi_with "--expect=$IMAGE" && job_firmware "$FTDI"; }
scenario_table_write_uart() { uart_with && job_table_write "$UART"; }
scenario_table_read_uart() { uart_with && job_table_read "$UART"; }
scenario_firmware_uart() { uart_with "--expect=$IMAGE" && job_firmware "$UART"; }

# ---- Line settings as the chip gets them ------------------------------------

# Even parity and 2 stop bits: a pty keeps 8N1 whatever it is asked, the
# emulated chips are told what the driver made of the request.
scenario_line_8e2_ftdi() {
    ftdi_with || return 1
    trace_mark
    vsl version -p "$FTDI" --parity EVEN --stop-bits 2
    expect_status 0 || return 1
    trace_has 'usb_serial_set_data .*parity E, data bits 8, stop bits 2' ||
        fail "the FTDI was not set to 8E2: $(grep usb_serial_set_data "$share/trace.txt" | sort -u | tr '\n' ' ')"
}
scenario_line_8e2_uart() {
    uart_with || return 1
    trace_mark
    vsl version -p "$UART" --parity EVEN --stop-bits 2
    expect_status 0 || return 1
    trace_has "serial_update_parameters baudrate=115200 parity='E' data=8 stop=2" ||
        fail "the 16550 was not set to 8E2: $(grep serial_update_parameters "$share/trace.txt" | sort -u | tr '\n' ' ')"
}

# 76800 bit/s: the FTDI's divisor gives 76677 (-0.16 %), which is fine; a
# 16550 with its 115200 base clock cannot (the kernel silently runs 57600),
# so vserlnk must refuse the rate or warn about it.
scenario_rate_76800_ftdi() {
    ftdi_with --bps=76800 || return 1
    trace_mark
    vsl version -p "$FTDI" -b 76800
    expect_status 0 || return 1
    ask trace || return 1
    local rates
    rates=$(sed -n 's/.*usb_serial_set_baud .*baud rate \([0-9]*\).*/\1/p' "$share/trace.txt" | sort -u)
    awk '$1 >= 76032 && $1 <= 77568 { found = 1 } END { exit !found }' <<<"$rates" ||
        fail "the FTDI ran $(echo $rates), not 76800 within 1 %" || return 1
    [[ $err != *76800* ]] || fail "a warning for a rate the adapter runs: $err"
}
scenario_rate_76800_uart() {
    uart_with --bps=76800 || return 1
    trace_mark
    vsl version -p "$UART" -b 76800
    ask trace || return 1
    local rates
    rates=$(sed -n 's/.*serial_update_parameters baudrate=\([0-9]*\).*/\1/p' "$share/trace.txt" | sort -u)
    if [ "$rc" = 0 ] && [[ $err != *76800* ]]; then
        fail "76800 accepted without a word; the 16550 ran $(echo $rates) bit/s"
    fi
}

# ---- Pulled cables: status 3 at once, in every command and phase ------------

# pulled: the last command ended on the pull: status 3 and the vanished
# port's message (or, where the pull came as the command opened the port
# again, that the adapter is not plugged in). The bounds of the commands
# (20 or 30 s) are far above the second or two the driver takes to report a
# detach.
pulled() {
    expect_status 3 || return 1
    [[ $err == *vanished* || $err == *"adapter plugged in"* ]] ||
        fail "no word of the vanished port: $(printf '%s' "$err" | tail -1)"
}

# The substitute takes the line, sends nothing and is unplugged: the command
# waits for the reply when the cable goes.
scenario_pull_send_waiting_reply() {
    ftdi_with --mute=1 --hangup-after=1 || return 1
    vsl -t 20 send -p "$FTDI" --quiet-ms 10000 -- Ver
    pulled
}
# Unplugged after its reply: the command waits for --quiet-ms to pass.
scenario_pull_send_waiting_quiet() {
    ftdi_with --hangup-after=1 || return 1
    vsl -t 20 send -p "$FTDI" --quiet-ms 10000 -- Ver
    pulled
}
# The adapter itself taken away (QMP device_del) while send waits, and put
# back (device_add with the same serial number): the same by-id name again.
scenario_pull_send_device_del() {
    ftdi_with || return 1
    "$VSERLNK" send -p "$FTDI" --quiet-ms 10000 -- Ver >"$share/last.out" 2>"$share/last.err" &
    local pid=$!
    wait_for received_at_least ftdi 1 || fail "send sent nothing" || return 1
    local t0=$EPOCHREALTIME t1 t2
    ask unplug || return 1
    wait_for gone "$FTDI" || fail "$FTDI stayed after device_del" || return 1
    t1=$EPOCHREALTIME
    local end=$((SECONDS + 20))
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        rc=124
    else
        rc=0
        wait "$pid" || rc=$?
    fi
    err=$(cat "$share/last.err")
    t2=$EPOCHREALTIME
    ask plug || return 1
    wait_for test -e "$FTDI" || fail "$FTDI did not come back after device_add" || return 1
    # How long udev's link took to go and to come back, beside the result.
    awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$EPOCHREALTIME" \
        'BEGIN { printf "link gone %.1f s after device_del, back %.1f s after device_add\n", b - a, d - c }' >&2
    pulled
}

scenario_pull_table_write_setup() {
    ftdi_with --mute=1 --hangup-after=1 || return 1
    vsl -t 30 table write "$TABLE" -p "$FTDI" --progress=none
    pulled
}
scenario_pull_table_write_writing() {
    ftdi_with --hangup-after=10 || return 1
    vsl -t 30 table write "$TABLE" --verify -p "$FTDI" --progress=none
    pulled
}
scenario_pull_table_write_verifying() {
    ftdi_with --hangup-after=100 || return 1
    vsl -t 30 table write "$TABLE" --verify -p "$FTDI" --progress=none
    pulled
}
scenario_pull_table_read_reading() {
    ftdi_with --hangup-after=20 || return 1
    vsl -t 30 table read /tmp/pulled.Csv -p "$FTDI" --progress=none
    pulled || return 1
    gone /tmp/pulled.Csv || fail "a half-read table was written"
}
# Firmware: line 2 is the setup mode's version, 7 the reset into the boot
# loader, 8 and 9 the erase and the boot loader's question whether it may
# take the image (answered once the pages are erased), from 11 on the image.
scenario_pull_firmware_setup() {
    ftdi_with --hangup-after=2 || return 1
    vsl -t 30 firmware "$IMAGE" -p "$FTDI" --progress=none
    pulled
}
scenario_pull_firmware_boot_loader() {
    ftdi_with --mute=7 --hangup-after=7 || return 1
    vsl -t 20 firmware "$IMAGE" -p "$FTDI" --progress=none
    pulled
}
scenario_pull_firmware_erasing() {
    ftdi_with --mute=9 --hangup-after=9 || return 1
    vsl -t 20 firmware "$IMAGE" -p "$FTDI" --progress=none
    pulled
}
scenario_pull_firmware_image() {
    ftdi_with --hangup-after=40 || return 1
    vsl -t 30 firmware "$IMAGE" -p "$FTDI" --progress=none
    pulled
}

# ---- A station, a user, the window -----------------------------------------

# vserlnk watch hears the adapter come back from udev and serves the
# receiver again (--again: the same receiver).
scenario_watch_replug() {
    ftdi_with --replug-after=500 || return 1
    "$VSERLNK" watch --match 'usb:0403:6001:*' --again -- version >"$share/watch.out" 2>"$share/watch.err" &
    local pid=$!
    served() { [ "$(grep -c 'V-SERLNK-KQ24' "$share/watch.out")" -ge "$1" ]; }
    wait_for served 1 || { kill -INT "$pid"; fail "not served at the start: $(tail -1 "$share/watch.err")"; return 1; }
    ask usr1 ftdi || return 1
    wait_for served 2 || { kill -INT "$pid"; fail "not served after the replug: $(tail -1 "$share/watch.err")"; return 1; }
    kill -INT "$pid"
    rc=0
    wait "$pid" || rc=$?
    err=$(cat "$share/watch.err")
    expect_status 0 || return 1
    [[ $err == *"(udev)"* ]] || fail "the watch did not follow udev: $(head -1 "$share/watch.err")"
}

# A user outside the dialout group is told what to do about it.
scenario_permission_hint() {
    ftdi_with || return 1
    mkdir -p /tmp/nobody && chown nobody /tmp/nobody
    # The build may be where nobody may not go (a clone under a private
    # folder): a copy of the program that anyone may run.
    install -m 0755 "$VSERLNK" /tmp/nobody/vserlnk
    rc=0
    setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME=/tmp/nobody \
        /tmp/nobody/vserlnk version -p "$FTDI" >"$share/last.out" 2>"$share/last.err" || rc=$?
    err=$(cat "$share/last.err")
    expect_status 3 || return 1
    [[ $err == *dialout* ]] || fail "no word of the dialout group: $err"
}

# ---- The window, on a virtual screen in the guest ----------------------------
#
# Driven as an operator does, with keys and one click; what it shows is read
# off the screen (tesseract), what it sends off the substitute's log.

# window_start ARGS...: the window in English on a screen of its own (:9,
# for the rest of the scenario). The process ids are kept in files: the
# scenario runs in a subshell, its cleanup outside it.
window_start() {
    export DISPLAY=:9
    if [ ! -s /run/xvfb.pid ]; then
        # The guest's /tmp is the host's: a screen :9 of the host's is not
        # the guest's.
        rm -f /tmp/.X11-unix/X9 /tmp/.X9-lock
        Xvfb :9 -screen 0 1024x768x24 -nolisten tcp >"$share/xvfb.log" 2>&1 &
        echo $! >/run/xvfb.pid
        wait_for test -S /tmp/.X11-unix/X9 || fail "no virtual screen" || return 1
    fi
    LANGUAGE=en LANG=en_US.UTF-8 "$BUILD/src/vserlnk-tool" "$@" >"$share/window.log" 2>&1 &
    window_pid=$!
    echo "$window_pid" >/run/window.pid
    wait_for main_window || fail "no window: $(tail -1 "$share/window.log")"
}
main_window() { xdotool search --name 'V-SERLNK-KQ24 Tool' 2>/dev/null | head -1 | grep .; }
window_stop() {
    local pid file
    for file in /run/window.pid /run/xvfb.pid; do
        pid=$(cat "$file" 2>/dev/null) || continue
        rm -f "$file"
        kill "$pid" 2>/dev/null
        local end=$((SECONDS + 10))
        while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
        kill -9 "$pid" 2>/dev/null
    done
    rm -f /tmp/.X11-unix/X9 /tmp/.X9-lock
}

# The text of the windows on the screen, as tesseract reads it (at three
# times the size), window by window: a dialog has a visual of its own (with
# alpha), which a shot of the whole screen shows black. The last look stays
# in the share as screen-N.png.
screen_text() {
    local w n=0
    rm -f "$share"/screen-*.png
    for w in $(xdotool search --onlyvisible --name . 2>/dev/null); do
        n=$((n + 1))
        xwd -id "$w" -silent 2>/dev/null | xwdtopnm 2>/dev/null >/tmp/window.pnm || continue
        pnmtopng </tmp/window.pnm >"$share/screen-$n.png" 2>/dev/null
        # Of the main window only its top (menus, buttons) and its status
        # bar: the table and the log take tesseract long in an emulated guest.
        local height
        height=$(pnmfile </tmp/window.pnm | sed -n 's/.* by \([0-9]*\).*/\1/p')
        if [ "${height:-0}" -gt 300 ]; then
            pnmcut -top 0 -height 60 </tmp/window.pnm >/tmp/top.pnm
            pnmcut -top $((height - 30)) </tmp/window.pnm >/tmp/bottom.pnm
            pnmcat -tb /tmp/top.pnm /tmp/bottom.pnm >/tmp/window.pnm 2>/dev/null
        fi
        pnmscale 3 </tmp/window.pnm 2>/dev/null | tesseract stdin stdout 2>/dev/null
    done | tee "$share/screen.txt"
}
screen_says() { screen_text | grep -Eiq "$1"; }

# click_word WINDOW WORD: clicks the word where tesseract finds it in the
# top of the window (its buttons), wherever fonts and layout put it.
click_word() {
    xwd -id "$1" -silent 2>/dev/null | xwdtopnm 2>/dev/null | pnmcut -top 0 -height 60 |
        pnmscale 3 2>/dev/null | tesseract stdin stdout tsv 2>/dev/null >/tmp/words.tsv
    local at
    # level page block par line word left top width height conf text
    at=$(awk -F'\t' -v w="$2" '$12 == w { print int(($7 + $9 / 2) / 3), int(($8 + $10 / 2) / 3); exit }' /tmp/words.tsv)
    [ -n "$at" ] || fail "no $2 in the window's top: $(awk -F'\t' 'NR > 1 { printf "%s ", $12 }' /tmp/words.tsv)" || return 1
    # shellcheck disable=SC2086
    xdotool mousemove --window "$1" $at click 1
}

# box TITLE: the window of a dialog with this title, if one is up.
box() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1 | grep .; }
# press WINDOW KEY...: keys to that window, as typed.
press() {
    xdotool windowfocus --sync "$1" 2>/dev/null || return 1
    xdotool key --clearmodifiers "${@:2}"
}

# What the window's threads are doing, for a window that stopped answering:
# where each waits in the kernel and the processor time it took in 2 s.
window_threads() {
    local pid t
    pid=$(cat /run/window.pid 2>/dev/null) || return 0
    for t in /proc/"$pid"/task/*; do
        echo "$(cat "$t/comm") $(cat "$t/wchan" 2>/dev/null) $(cut -d' ' -f14,15 "$t/stat")"
    done
    sleep 2
    for t in /proc/"$pid"/task/*; do echo "$(cat "$t/comm") $(cut -d' ' -f14,15 "$t/stat")"; done
}

# The port that the window holds open, if any.
holds_port() { ls -l /proc/"$window_pid"/fd 2>/dev/null | grep -q "$1"; }

# 7 data bits, even parity, 2 stop bits from the settings file reach the
# chip when the window opens its port (vserlnk always runs 8 data bits).
# window_line_7e2 PORT TRACE-REGEX
window_line_7e2() {
    settings PortName="$1" BaudRate=115200 ByteSize=7 StopBits=2 Parity__=EVEN
    trace_mark
    window_start || return 1
    local port=uart
    [ "$1" = "$FTDI" ] && port=ftdi
    wait_for received_at_least $port 1 || fail "the window asked the receiver nothing" || return 1
    trace_has "$2" || fail "not set to 7E2: $(grep -E 'set_data|update_param' "$share/trace.txt" | sort -u | tr '\n' ' ')"
}
scenario_window_line_7e2_ftdi() {
    ftdi_with && window_line_7e2 "$FTDI" 'usb_serial_set_data .*parity E, data bits 7, stop bits 2'
}
scenario_window_line_7e2_uart() {
    uart_with && window_line_7e2 "$UART" "serial_update_parameters baudrate=115200 parity='E' data=7 stop=2"
}

# window_write_pulled OPTIONS...: the start-up search finds the adapter (the
# port in the settings file is not there); a key-code write from setup mode
# loses it half-way (the substitute, started with OPTIONS, hangs up after its
# 30th line, which unplugs the USB device) and the window says that the port
# was closed. Leaves that box up.
window_write_pulled() {
    ask stop uart || return 1 # the adapter alone answers the search
    ftdi_with --hangup-after=30 "$@" || return 1
    settings PortName=/dev/ttyUSB7
    window_start || return 1
    wait_for received_at_least ftdi 1 || fail "the start-up search did not ask the adapter" || return 1
    wait_for screen_says 'ttyUSB[0O]: ?[O0]K' || fail "not connected: $(tail -2 "$share/screen.txt")" || return 1
    local main asked
    main=$(main_window)
    asked=$(received ftdi)
    press "$main" alt+f m || return 1 # File > Setup Mode
    wait_for received_at_least ftdi $((asked + 1)) || fail "no setup mode asked" || return 1
    wait_for screen_says 'Write +Read' || fail "no Write button in setup mode" || return 1
    click_word "$main" Write || return 1
    local confirm
    confirm=$(wait_for box 'Write TxCode') || fail "no confirmation asked before the write" || return 1
    press "$confirm" Return || return 1
    # The write fails at the pull ("Write failed!", which goes with OK), and
    # the port's message follows, each in a box of its own.
    local end=$((SECONDS + 30)) notice
    until screen_says 'was closed'; do
        if [ $SECONDS -ge $end ]; then
            window_threads >"$share/window-threads.txt"
            fail "no word of the closed port (screen-*.png, window-threads.txt): $(tr '\n' ' ' <"$share/screen.txt")"
            return 1
        fi
        notice=$(box Notice) && grep -qi 'write failed' "$share/screen.txt" && press "$notice" Return
        sleep 0.2
    done
}
# The boxes that are up go with Return, as an operator's OK.
no_box() {
    local b
    b=$(box Notice) || return 0
    press "$b" Return
    return 1
}
window_asked_again() {
    if ! wait_for "$@"; then
        fail "the window did not ask the returned adapter ($(ls /dev/ttyUSB* 2>&1)); it shows: $(screen_text | tr '\n' ' ' | tail -c 200)"
        return 1
    fi
    wait_for screen_says 'ttyUSB[0-9O]: ?[O0]K' || fail "not connected again: $(tail -2 "$share/screen.txt")"
}

# The operator takes note of the message; the window waits for the adapter,
# and when it is plugged in again, opens it and asks the receiver for its
# version, as at start-up.
scenario_window_pull_and_reconnect() {
    window_write_pulled || return 1
    wait_for no_box || fail "the boxes do not go" || return 1
    wait_for screen_says 'waiting for the adapter' || fail "no wait for the adapter: $(tail -2 "$share/screen.txt")" || return 1
    ask sub ftdi || return 1 # the same adapter back (its serial number), with a receiver of the same model
    window_asked_again received_at_least ftdi 1
}

# The adapter is back half a second after the pull, before the window has
# said that the port was closed (it says "Write failed!" first) and while it
# still holds the old port: that keeps its number, so the adapter returns
# under another (ttyUSB1), with the same by-id name and serial number. The
# window must open it once the operator has closed the boxes.
scenario_window_return_during_message() {
    window_write_pulled --replug-after=500 || return 1
    wait_for test -e "$FTDI" || fail "the adapter did not come back" || return 1
    udevadm settle --timeout=30
    wait_for no_box || fail "the boxes do not go" || return 1
    back_and_asked() { awk '/ back on /{b = 1; next} b && / <- #/{f = 1} END {exit !f}' "$share/ftdi.log"; }
    window_asked_again back_and_asked
}

# Another receiver model on the returning adapter: the window must not
# reconnect to it (it holds the port no longer once it has heard the model).
scenario_window_other_model() {
    ftdi_with || return 1
    settings PortName="$FTDI"
    window_start || return 1
    wait_for received_at_least ftdi 1 || fail "the window asked the receiver nothing" || return 1
    wait_for holds_port ttyUSB || fail "the window did not open the adapter" || return 1
    ask stop ftdi || return 1
    local notice
    notice=$(wait_for box Notice) || fail "no word of the pulled adapter" || return 1
    press "$notice" Return || return 1
    ask sub ftdi --model=IR || return 1
    wait_for received_at_least ftdi 1 || fail "the window did not ask the returned adapter" || return 1
    local end=$((SECONDS + 20))
    while holds_port ttyUSB && [ $SECONDS -lt $end ]; do sleep 0.2; done
    ! holds_port ttyUSB || fail "reconnected to a V-SERLNK-IR: $(grep ' -> ' "$share/ftdi.log" | tail -1)"
}
