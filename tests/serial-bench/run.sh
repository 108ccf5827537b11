#!/usr/bin/env bash
# The bench of real kernel serial drivers: vserlnk and the window run in a
# QEMU guest (Debian 12's kernel, udev), on a USB FTDI adapter (ftdi_sio,
# /dev/ttyUSB0, /dev/serial/by-id) and a 16550 UART (8250, ttyS1), while the
# substitute receivers run here on the host, each behind a chardev socket of
# QEMU's: the substitute's hang-up is a real USB detach, its return a new
# attach.
#
#   bash tests/serial-bench/run.sh [BUILD] [--cache DIR] [--only PATTERN] [--keep]
#
#   BUILD           the build folder (default build/): vserlnk, vserlnk-tool and
#                   vserlnk-sim are taken from it, nothing is built
#   --cache DIR     keep the downloaded packages and the prepared guest there,
#                   by package version (or VSL_BENCH_CACHE); without it they go
#                   with the run
#   --only PATTERN  run the scenarios whose name matches this glob
#   --keep          keep the run's folder (console, trace, logs) and say where
#   --list          the scenarios' names, and stop
#
# Prints a line per scenario with its time, then "N passed, N failed"; exits
# 0 only when every scenario passed. The guest gets no KVM unless a quick
# probe shows that KVM works here (VSL_BENCH_ACCEL=tcg|kvm decides instead).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

build=""
cache=${VSL_BENCH_CACHE:-}
only="*"
keep=0
list=0
while [ $# -gt 0 ]; do
    case "$1" in
    --cache) cache=${2:?--cache needs a folder}; shift 2 ;;
    --cache=*) cache=${1#*=}; shift ;;
    --only) only=${2:?--only needs a pattern}; shift 2 ;;
    --only=*) only=${1#*=}; shift ;;
    --keep) keep=1; shift ;;
    --list) list=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    -*) echo "run.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) [ -z "$build" ] || { echo "run.sh: one build folder only" >&2; exit 2; }; build=$1; shift ;;
    esac
done
build=${build:-$repo/build}

# shellcheck source=scenarios.sh
. "$here/scenarios.sh"
selected=()
for s in "${SCENARIOS[@]}"; do
    # shellcheck disable=SC2053
    [[ $s == $only ]] && selected+=("$s")
done
if [ "$list" = 1 ]; then
    printf '%s\n' "${selected[@]}"
    exit 0
fi
[ ${#selected[@]} -gt 0 ] || { echo "run.sh: no scenario matches $only" >&2; exit 2; }

given=$build
build=$(cd "$build" 2>/dev/null && pwd) || { echo "run.sh: no build folder $given" >&2; exit 2; }
for p in src/vserlnk src/vserlnk-tool sim/vserlnk-sim; do
    [ -x "$build/$p" ] || { echo "run.sh: $build/$p is missing: build the project first" >&2; exit 2; }
done

bash "$repo/scripts/deps.sh" --bench

say() { echo "bench: $*" >&2; }

# ---- The guest: kernel, modules, udev and kmod from Debian's packages -------

# The packages' file names carry their versions: a cache keeps what it holds
# for as long as the versions stay.
packages() {
    local image
    image=$(apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -1)
    [ -n "$image" ] || return 1
    echo "$image-unsigned" udev kmod libkmod2 libsystemd-shared
}
debs_of() {
    # 'URI' FILE SIZE HASH, one line per package; asked in an empty folder, as
    # apt names no file that the folder holds already.
    mkdir -p "$work/names"
    (cd "$work/names" && apt-get download --print-uris "$@" 2>/dev/null) | awk '{print $2}'
}

work=$(mktemp -d /tmp/vsl-bench.XXXXXX)
cleanup() {
    local pid
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ "$keep" = 1 ]; then say "run folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

store=${cache:-$work/cache}
mkdir -p "$store/debs"
store=$(cd "$store" && pwd)

prepare_started=$SECONDS
names=$(packages) || {
    apt-get update >/dev/null || true
    names=$(packages) || { say "no Debian kernel package found (apt-cache depends linux-image-amd64)"; exit 1; }
}
# shellcheck disable=SC2086
mapfile -t debs < <(debs_of $names)
[ ${#debs[@]} -eq 5 ] || { say "cannot name the packages $names"; exit 1; }
missing=()
for d in "${debs[@]}"; do [ -f "$store/debs/$d" ] || missing+=("$d"); done
if [ ${#missing[@]} -gt 0 ]; then
    say "downloading $names"
    # shellcheck disable=SC2086
    # Lists older than the archive name versions it no longer has: once
    # more with new lists.
    if ! (cd "$store/debs" && apt-get download $names >/dev/null 2>"$work/download.log"); then
        say "the download failed: reading the package lists anew"
        apt-get update >/dev/null 2>&1 || true
        names=$(packages) || { say "no Debian kernel package found"; exit 1; }
        mapfile -t debs < <(debs_of $names)
        (cd "$store/debs" && apt-get download $names >/dev/null 2>"$work/download.log") ||
            { cat "$work/download.log" >&2; exit 1; }
    fi
fi
key=$(printf '%s\n' "${debs[@]}" "$(sha256sum "$here/init.sh")" | sha256sum | cut -c1-16)
guest=$store/guest-$key
if [ ! -f "$guest/ready" ]; then
    say "preparing the guest"
    rm -rf "$guest"
    mkdir -p "$guest/unpack" "$guest/root/usr" "$guest/initramfs/modules"
    for d in "${debs[@]}"; do dpkg-deb -x "$store/debs/$d" "$guest/unpack"; done
    u=$guest/unpack
    kver=$(ls "$u/lib/modules")
    mv "$u/boot/vmlinuz-$kver" "$guest/vmlinuz"
    # The host is usr-merged: the packages' /bin, /sbin and /lib go under /usr.
    for d in bin sbin lib; do
        if [ -d "$u/$d" ]; then
            mkdir -p "$guest/root/usr/$d"
            cp -a "$u/$d/." "$guest/root/usr/$d/"
            rm -rf "${u:?}/$d"
        fi
    done
    cp -a "$u/usr/." "$guest/root/usr/"
    [ -d "$u/etc" ] && cp -a "$u/etc" "$guest/root/"
    mods=$guest/root/usr/lib/modules/$kver
    ln -s "$guest/root/usr/bin/kmod" "$guest/depmod"
    LD_LIBRARY_PATH=$guest/root/usr/lib/x86_64-linux-gnu "$guest/depmod" -b "$guest/root/usr" "$kver"
    rm -f "$guest/depmod"
    for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci \
        netfs fscache 9pnet 9pnet_virtio 9p overlay virtio_console; do
        f=$(find "$mods/kernel" -name "$m.ko*" | head -1)
        case "$f" in
        *.ko) cp "$f" "$guest/initramfs/modules/" ;;
        *.ko.xz) xz -dc "$f" >"$guest/initramfs/modules/$m.ko" ;;
        *) say "module $m not found in $kver"; exit 1 ;;
        esac
    done
    rm -rf "$u"
    # busybox-static: the one program of the initramfs, cpio included.
    mkdir -p "$guest/initramfs/bin"
    cp /bin/busybox "$guest/initramfs/bin/busybox"
    cp "$here/init.sh" "$guest/initramfs/init"
    chmod 755 "$guest/initramfs/init"
    mkdir -p "$guest/initramfs/"{proc,sys,dev,mnt,newroot}
    (cd "$guest/initramfs" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$guest/initramfs.gz"
    echo "$kver" >"$guest/ready"
fi
kver=$(cat "$guest/ready")
# A cache holds one version of each: what newer packages replaced goes.
for old in "$store"/guest-*; do [ "$old" = "$guest" ] || rm -rf "$old"; done
for old in "$store"/debs/*.deb; do
    [[ " ${debs[*]} " == *" ${old##*/} "* ]] || rm -f "$old"
done
say "guest ready ($kver, $((SECONDS - prepare_started)) s)"

# ---- KVM: only when a guest really gets going with it ----------------------

qemu_base=(qemu-system-x86_64 -nodefaults -no-user-config -display none -no-reboot
    -kernel "$guest/vmlinuz" -initrd "$guest/initramfs.gz")
accel=${VSL_BENCH_ACCEL:-}
if [ -z "$accel" ]; then
    accel=tcg
    if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
        timeout 6 "${qemu_base[@]}" -accel kvm -m 256 -serial "file:$work/probe.log" \
            -append "console=ttyS0 panic=-1 vsl.probe" >/dev/null 2>&1 || true
        grep -q "vsl-init: probe ok" "$work/probe.log" 2>/dev/null && accel=kvm
    fi
fi
say "accelerator: $accel"

# ---- One boot: the guest runs the scenarios it is given ---------------------

SIM=$build/sim/vserlnk-sim
declare -A sim_pid=() sim_owner=()

# The substitute on PORT (ftdi, uart) with these options; it connects to
# QEMU's chardev socket of that port. Its log (every line both ways) goes to
# the share, where the guest reads it.
sub_start() {
    local port=$1
    shift
    sub_stop "$port"
    local out=$work/$port.out
    : >"$out"
    # The last one's log is kept under its scenario's name.
    [ -f "$share/$port.log" ] && mv "$share/$port.log" "$share/logs/${sim_owner[$port]}-$port-$SECONDS.log"
    sim_owner[$port]=${current:-boot}
    "$SIM" --socket="$work/$port.sock" --verbose "$@" >"$out" 2>"$share/$port.log" &
    sim_pid[$port]=$!
    # Its first line says it has connected (or it has ended).
    local i
    for i in $(seq 200); do
        [ -s "$out" ] && return 0
        kill -0 "${sim_pid[$port]}" 2>/dev/null || break
        sleep 0.05
    done
    echo "the substitute on $port did not start: $(tail -1 "$share/$port.log")"
    return 1
}
sub_stop() {
    local pid=${sim_pid[$1]:-}
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    sim_pid[$1]=""
}

# QMP over one connection for the whole boot: a command, then its answer.
qmp() {
    local before
    before=$(wc -l <"$work/qmp.out")
    echo "$1" >&"$qmp_in"
    local i
    for i in $(seq 200); do
        if tail -n +"$((before + 1))" "$work/qmp.out" | grep -q "${2:-\"return\"}"; then return 0; fi
        sleep 0.05
    done
    return 1
}
ftdi_device='"driver":"usb-serial","id":"ftdi","chardev":"c0","serial":"HIL0001","bus":"xhci.0"'

# One request of the guest's, one answer line.
serve() {
    local words
    read -ra words <<<"$1"
    case "${words[0]:-}" in
    hello) echo ok ;;
    sub)
        local a
        for a in "${words[@]:2}"; do
            [[ $a =~ ^--[a-z-]+(=[A-Za-z0-9:+._/-]*)?$ ]] || { echo "error: option $a refused"; return; }
        done
        case "${words[1]:-}" in ftdi | uart) ;; *) echo "error: no port ${words[1]:-}"; return ;; esac
        sub_start "${words[@]:1}" >"$work/sub.err" && echo ok || echo "error: $(cat "$work/sub.err")"
        ;;
    stop) sub_stop "${words[1]:-}"; echo ok ;;
    usr1) kill -USR1 "${sim_pid[${words[1]:-}]:-0}" 2>/dev/null && echo ok || echo "error: no substitute" ;;
    unplug)
        qmp '{"execute":"device_del","arguments":{"id":"ftdi"}}' '"DEVICE_DELETED"' && echo ok ||
            echo "error: device_del: $(tail -1 "$work/qmp.out")"
        ;;
    plug)
        qmp "{\"execute\":\"device_add\",\"arguments\":{$ftdi_device}}" && echo ok ||
            echo "error: device_add: $(tail -1 "$work/qmp.out")"
        ;;
    trace)
        # What the guest asked of the chips since its last look.
        local lines
        lines=$(wc -l <"$work/trace.log")
        tail -n +"$((trace_seen + 1))" "$work/trace.log" | head -n "$((lines - trace_seen))" >"$share/trace.txt"
        trace_seen=$lines
        echo ok
        ;;
    start) current=${words[1]:-}; current_started=$SECONDS; echo ok ;;
    result)
        # result NAME pass|fail SECONDS DETAIL...
        local name=${words[1]:-?} verdict=${words[2]:-fail} secs=${words[3]:-?}
        local detail=${1#result * * * }
        [ "$detail" = "$1" ] && detail=""
        printf '%-34s %-4s %6s s  %s\n' "$name" "$verdict" "$secs" "$detail" >&"$report"
        if [ "$verdict" = pass ]; then passed+=("$name"); else failed+=("$name"); fi
        done_list+=("$name")
        current=""
        echo ok
        ;;
    *) echo "error: unknown request ${words[0]:-}" ;;
    esac
}

passed=()
failed=()
exec {report}>&1   # the results' lines, whatever serve's output is
boot_limit=${VSL_BENCH_BOOT_LIMIT:-900}      # seconds for one boot in all
scenario_limit=${VSL_BENCH_SCENARIO_LIMIT:-150} # seconds for one scenario

# boot SCENARIO...: one guest for these scenarios; sets done_list to those
# that reported a result.
boot() {
    done_list=()
    current=""
    trace_seen=0
    share=$work/share
    rm -rf "$share"
    mkdir -p "$share/logs"
    printf '%s\n' "$here/guest.sh" >"$share/guest-program"
    printf '%s\n' "$@" >"$share/scenarios"
    {
        echo "BUILD=$build"
        echo "REPO=$repo"
    } >"$share/env"
    : >"$work/trace.log"
    : >"$work/qmp.out"
    rm -f "$work"/*.sock

    # The control line: QEMU connects to it as it starts.
    coproc CTL { exec socat UNIX-LISTEN:"$work/ctl.sock" STDIO 2>"$work/ctl.err"; }
    local ctl_pid=$CTL_PID
    local i
    for i in $(seq 100); do [ -S "$work/ctl.sock" ] && break; sleep 0.05; done

    local cpus=2
    [ "$(nproc)" -ge 4 ] && cpus=4
    "${qemu_base[@]}" -accel "$accel" -m 1536 -smp "$cpus" \
        -append "console=ttyS0 panic=-1 quiet loglevel=3" \
        -chardev file,id=con,path="$work/console.log" -serial chardev:con \
        -chardev socket,id=c1,path="$work/uart.sock",server=on,wait=off -serial chardev:c1 \
        -chardev socket,id=c2,path="$work/pci.sock",server=on,wait=off -device pci-serial,chardev=c2 \
        -device qemu-xhci,id=xhci \
        -chardev socket,id=c0,path="$work/ftdi.sock",server=on,wait=off \
        -device usb-serial,id=ftdi,chardev=c0,serial=HIL0001 \
        -device virtio-serial-pci -chardev socket,id=ctl,path="$work/ctl.sock" \
        -device virtserialport,chardev=ctl,name=bench \
        -fsdev local,id=host,path=/,security_model=none,readonly=on,multidevs=remap \
        -device virtio-9p-pci,fsdev=host,mount_tag=host \
        -fsdev local,id=extra,path="$guest/root",security_model=none,readonly=on,multidevs=remap \
        -device virtio-9p-pci,fsdev=extra,mount_tag=extra \
        -fsdev local,id=share,path="$share",security_model=none \
        -device virtio-9p-pci,fsdev=share,mount_tag=share \
        -qmp unix:"$work/qmp.sock",server=on,wait=off \
        -trace 'usb_serial_set*' -trace serial_update_parameters -D "$work/trace.log" \
        >"$work/qemu.out" 2>"$work/qemu.err" &
    local qemu=$!
    for i in $(seq 100); do [ -S "$work/qmp.sock" ] && break; sleep 0.05; done
    rm -f "$work/qmp.in"
    mkfifo "$work/qmp.in"
    socat STDIO UNIX-CONNECT:"$work/qmp.sock" <"$work/qmp.in" >"$work/qmp.out" 2>/dev/null &
    local qmp_pid=$!
    exec {qmp_in}>"$work/qmp.in"
    qmp '{"execute":"qmp_capabilities"}' || say "QMP does not answer"

    local started=$SECONDS line why=""
    while :; do
        if read -r -t 2 line <&"${CTL[0]}"; then
            serve "$line" >&"${CTL[1]}"
            continue
        fi
        kill -0 "$qemu" 2>/dev/null || break
        if [ -n "$current" ] && [ $((SECONDS - current_started)) -gt "$scenario_limit" ]; then
            why="timed out after ${scenario_limit} s"
            break
        fi
        if [ $((SECONDS - started)) -gt "$boot_limit" ]; then
            why="the boot took more than ${boot_limit} s"
            break
        fi
    done
    kill "$qemu" 2>/dev/null || true
    wait "$qemu" 2>/dev/null || true
    exec {qmp_in}>&-
    kill "$qmp_pid" 2>/dev/null || true
    wait "$qmp_pid" 2>/dev/null || true
    sub_stop ftdi
    sub_stop uart
    kill "$ctl_pid" 2>/dev/null || true
    wait "$ctl_pid" 2>/dev/null || true
    if [ -n "$current" ]; then
        printf '%-34s %-4s %6s s  %s\n' "$current" fail "$((SECONDS - current_started))" "${why:-the guest stopped}"
        failed+=("$current")
        done_list+=("$current")
    fi
    if [ ${#done_list[@]} -eq 0 ]; then
        say "the guest ran nothing; its console ended:"
        tail -20 "$work/console.log" >&2 || true
        tail -5 "$work/qemu.err" >&2 || true
    fi
    cp "$work/console.log" "$work/console-$SECONDS.log" 2>/dev/null || true
}

bench_started=$SECONDS
todo=("${selected[@]}")
while [ ${#todo[@]} -gt 0 ]; do
    boot "${todo[@]}"
    rest=()
    for s in "${todo[@]}"; do
        [[ " ${done_list[*]} " == *" $s "* ]] || rest+=("$s")
    done
    if [ ${#done_list[@]} -eq 0 ]; then
        for s in "${rest[@]}"; do
            printf '%-34s %-4s %6s s  %s\n' "$s" fail - "not run: the guest did not come up"
            failed+=("$s")
        done
        rest=()
    fi
    todo=("${rest[@]}")
done
say "bench time $((SECONDS - bench_started)) s"
echo "${#passed[@]} passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
