#!/bin/bash
# The bench's program in the guest, its first process after the initramfs:
# starts udev, runs the scenarios the host named in /run/bench/scenarios and
# tells the host each result over the control line, then powers off.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root LANG=C.UTF-8 TERM=dumb
share=/run/bench
# shellcheck disable=SC1091
. "$share/env"
here=$(dirname "$0")
exec >>"$share/guest.log" 2>&1

off() {
    sync
    echo o >/proc/sysrq-trigger
    sleep 30
}
trap off EXIT

hostname bench-guest
ln -sf /proc/self/mounts /etc/mtab 2>/dev/null
# What systemd would have made in /dev (bash's <(...) needs /dev/fd).
ln -sfn /proc/self/fd /dev/fd
ln -sf /proc/self/fd/0 /dev/stdin
ln -sf /proc/self/fd/1 /dev/stdout
ln -sf /proc/self/fd/2 /dev/stderr
mkdir -p /run/udev /root
echo "guest: up after $(cut -d' ' -f1 /proc/uptime) s"
/usr/lib/systemd/systemd-udevd --daemon
udevadm trigger --type=subsystems --action=add
udevadm trigger --type=devices --action=add
udevadm settle --timeout=60
echo "guest: udev settled after $(cut -d' ' -f1 /proc/uptime) s"

# The control line to the host: one request, one answer.
ctl_dev=""
for n in /sys/class/virtio-ports/*/name; do
    [ "$(cat "$n" 2>/dev/null)" = bench ] && ctl_dev=/dev/$(basename "$(dirname "$n")")
done
[ -n "$ctl_dev" ] || { echo "guest: no control line"; exit 1; }
exec 3<>"$ctl_dev"
# ask REQUEST...: prints the host's answer; fails unless it is "ok".
ask() {
    local answer
    echo "$*" >&3
    IFS= read -r answer <&3 || { echo "guest: the host is gone"; exit 1; }
    [ "$answer" = ok ] || { echo "guest: host: $answer" >&2; return 1; }
}
ask hello
# Whatever a developer left beside the programs is not this run's (removed in
# the overlay only).
rm -f "$BUILD"/src/vserlnk-tool.ini "$BUILD"/src/vserlnk-tool.Csv "$BUILD"/src/journal.sqlite*

# shellcheck source=scenarios.sh
. "$here/scenarios.sh"

while read -r name; do
    [ -n "$name" ] || continue
    ask start "$name"
    echo "guest: == $name"
    t0=$(date +%s.%N)
    detail=$( (set -o pipefail; "scenario_$name") 2>&1 >"$share/$name.out")
    status=$?
    t1=$(date +%s.%N)
    secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')
    verdict=pass
    [ "$status" -eq 0 ] || verdict=fail
    detail=$(printf '%s' "$detail" | tail -3 | tr '\n\t' '  ' | cut -c1-400)
    echo "guest: $name $verdict $secs s: $detail"
    ask result "$name" "$verdict" "$secs" "$detail"
    cleanup_scenario
done <"$share/scenarios"
echo "guest: done after $(cut -d' ' -f1 /proc/uptime) s"
