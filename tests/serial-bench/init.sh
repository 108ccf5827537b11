#!/bin/busybox sh
# The guest's first program, in its initramfs (busybox only). Loads what the
# root needs, lays the root together and hands over to the bench's own
# program in it:
#   host   the host's own /, read-only (9p)
#   extra  the guest's kernel modules, udev and kmod, laid over the host's
#          /usr (the host is usr-merged), read-only (9p)
#   share  the run's folder on the host, writable (9p): what the guest is to
#          run and where its results go
# on top of both a tmpfs, so that the guest can write anywhere and the host's
# files stay as they are.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1

say() { echo "vsl-init: $*" >/dev/console; }
off() { echo o >/proc/sysrq-trigger; sleep 10; }

# The KVM probe only asks whether a guest gets this far.
if grep -q 'vsl.probe' /proc/cmdline; then
    say "probe ok"
    off
fi

# In this order: each needs those before it.
for m in virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci \
    netfs fscache 9pnet 9pnet_virtio 9p overlay virtio_console; do
    insmod /modules/$m.ko || { say "cannot load $m"; off; }
done

mkdir -p /mnt/host /mnt/extra /mnt/rw /newroot
opts=trans=virtio,version=9p2000.L,msize=262144
mount -t 9p -o $opts,ro,cache=loose host /mnt/host || { say "no host root"; off; }
mount -t 9p -o $opts,ro,cache=loose extra /mnt/extra || { say "no extra files"; off; }
mount -t tmpfs -o mode=0755 tmpfs /mnt/rw
mkdir -p /mnt/rw/upper /mnt/rw/work
mount -t overlay overlay \
    -o lowerdir=/mnt/extra:/mnt/host,upperdir=/mnt/rw/upper,workdir=/mnt/rw/work /newroot ||
    { say "no overlay"; off; }

mount -t proc proc /newroot/proc
mount -t sysfs sysfs /newroot/sys
mount -t devtmpfs devtmpfs /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=0666 devpts /newroot/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /newroot/dev/shm
mount -t tmpfs -o mode=0755 tmpfs /newroot/run
# /tmp stays the host's (in the overlay, writable): the checkout and its
# build may well be there, as in a CI's clean clone.
mkdir -p /newroot/run/bench
mount -t 9p -o $opts,cache=none share /newroot/run/bench || { say "no share"; off; }

script=$(cat /newroot/run/bench/guest-program 2>/dev/null)
[ -n "$script" ] || { say "no guest program named"; off; }
exec switch_root /newroot /bin/bash "$script"
