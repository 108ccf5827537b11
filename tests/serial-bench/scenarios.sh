# The bench's scenarios, one function each, run in the guest by guest.sh in
# the order of SCENARIOS (run.sh reads the list too). A scenario prints why it
# failed on standard error and returns non-zero; what the programs printed
# stays in /run/bench (the host's run folder, kept with --keep).
#
# Ports in the guest: the FTDI adapter (QEMU's usb-serial, ftdi_sio) by its
# stable name, and the 16550 UART on ttyS1 (ttyS0 is the console). The host
# starts the substitute of each scenario (`ask sub PORT OPTIONS`) behind the
# port's chardev socket.
# shellcheck shell=bash

SCENARIOS=(
    version_ftdi
)

FTDI=/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_HIL0001-if00-port0
UART=/dev/ttyS1

fail() {
    echo "$*" >&2
    return 1
}

# vsl ARGS...: vserlnk from the host's build, its output in $out and $err,
# its exit status in $rc.
vsl() {
    rc=0
    "$BUILD/src/vserlnk" "$@" >"$share/last.out" 2>"$share/last.err" || rc=$?
    out=$(cat "$share/last.out")
    err=$(cat "$share/last.err")
}

# wait_for CONDITION...: until the command succeeds, 30 s at most (the
# guest's devices come and go in a second or two).
wait_for() {
    local i
    for i in $(seq 300); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# plugged: the FTDI substitute is connected and udev has made the link.
ftdi_with() {
    ask sub ftdi "$@" || fail "the host did not start the substitute" || return 1
    wait_for test -e "$FTDI" || fail "$FTDI did not appear"
}

cleanup_scenario() { :; }

scenario_version_ftdi() {
    ftdi_with || return 1
    vsl version -p "$FTDI"
    [ "$rc" = 0 ] || fail "status $rc: $err" || return 1
    [[ $out == *V-SERLNK-KQ24* ]] || fail "no version in: $out"
}
