#!/bin/sh
# The first process of a test guest (busybox sh, /init of its initramfs). Loads the modules for
# the 9p shares and the input devices (those the kernel has as modules, named in the order
# guest.sh found them), mounts the host's root read-only, runs the one command
# that the host wrote into the results share inside a chroot of it, reports the command's exit
# status and powers off. Everything it says goes through the kernel log, which the kernel writes
# to the console at once, so nothing it says is lost when the guest powers off.

mount -t devtmpfs devtmpfs /dev
exec </dev/null >/dev/kmsg 2>&1
mount -t proc proc /proc

# This run's name on the console: a line with it can only come from here.
guest=
# Modules left out, to show what a test does without them.
omit=
# Only to show that the guest comes up.
probe=
# The guest has a virtual GPU, whose driver is loaded too.
gpu=
read -r cmdline </proc/cmdline
for word in $cmdline; do
    case $word in
    tolvane.guest=*) guest=${word#tolvane.guest=} ;;
    tolvane.omit=*) omit=$(echo "${word#tolvane.omit=}" | tr , ' ') ;;
    tolvane.probe) probe=1 ;;
    tolvane.gpu) gpu=1 ;;
    esac
done

say() { echo "tolvane-vm $guest $*"; }

stop() {
    sync
    poweroff -f
}

fail() {
    say "failed: $*"
    stop
}

if [ -n "$probe" ]; then
    say "alive"
    stop
fi

while read -r module; do
    case " $omit " in
    *" $module "*) continue ;;
    esac
    insmod "/lib/modules/$module.ko" || fail "insmod $module"
done </lib/modules/order
if [ -n "$gpu" ]; then
    while read -r module; do
        insmod "/lib/modules/$module.ko" || fail "insmod $module"
    done </lib/modules/gpu-order
fi

mount -t 9p -o trans=virtio,version=9p2000.L,cache=loose,msize=512000 hostroot /host || fail "mount hostroot"
mount -t 9p -o trans=virtio,version=9p2000.L results /results || fail "mount results"

# The guest's /tmp is its own. Host folders that the run needs (the build) and that lie under the
# host's /tmp stay visible at their own paths.
mount --bind /host/tmp /hosttmp
mount -t proc proc /host/proc
mount -t sysfs sysfs /host/sys
mount -t devtmpfs devtmpfs /host/dev
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts devpts /host/dev/pts
mount -t tmpfs -o mode=1777 tmpfs /host/dev/shm
mount -t tmpfs -o mode=1777 tmpfs /host/tmp || fail "mount /tmp"
while read -r folder; do
    case $folder in
    /tmp/*)
        mkdir -p "/host$folder"
        mount --bind "/hosttmp${folder#/tmp}" "/host$folder" || fail "keep $folder"
        ;;
    esac
done </results/keep

# The command, one argument a line.
set --
while IFS= read -r argument; do
    set -- "$@" "$argument"
done </results/command
[ $# -gt 0 ] || fail "no command"

say "start"
chroot /host "$@" >/results/output 2>&1
status=$?
# Nothing the command left behind may write after its status.
kill -9 -1 2>/dev/null
say "exit $status"
stop
