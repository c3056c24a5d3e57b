#!/bin/sh
# The first process of a test guest (busybox sh, /init of its initramfs). Loads the modules for
# the 9p shares and the input devices (those the kernel has as modules, named in the order
# guest.sh found them), mounts the host's root read-only, runs the one command
# that the host wrote into the results share inside a chroot of it, reports the command's exit
# status and powers off. Everything it says goes through the kernel log, which the kernel writes
# to the console at once, so nothing it says is lost when the guest powers off.
#
# With tolvane.systemd on the kernel's command line it boots systemd instead: the host's root
# read-only under a writable tmpfs (overlayfs) becomes the root, with units of the guest's own
# (tolvane-guest.target, the kernel's command line names it), and systemd runs this script
# again from there, as "init command", to run the command and power off.

# This run's name on the console: a line with it can only come from here.
guest=
# Modules left out, to show what a test does without them.
omit=
# Only to show that the guest comes up.
probe=
# The guest has a virtual GPU, whose driver is loaded too.
gpu=
# Boots systemd to run the command.
systemd=

read_cmdline() {
    read -r cmdline </proc/cmdline
    for word in $cmdline; do
        case $word in
        tolvane.guest=*) guest=${word#tolvane.guest=} ;;
        tolvane.omit=*) omit=$(echo "${word#tolvane.omit=}" | tr , ' ') ;;
        tolvane.probe) probe=1 ;;
        tolvane.gpu) gpu=1 ;;
        tolvane.systemd) systemd=1 ;;
        esac
    done
}

say() { echo "tolvane-vm $guest $*"; }

stop() {
    sync
    if [ -n "$systemd" ]; then
        systemctl --force --force poweroff
    fi
    poweroff -f
}

fail() {
    say "failed: $*"
    stop
}

# Runs the command that the host wrote into the results share RESULTS, one argument a line,
# after PREFIX... (a chroot, or nothing), and says its exit status.
run_command() {
    results=$1
    shift
    count=$#
    while IFS= read -r argument; do
        set -- "$@" "$argument"
    done <"$results/command"
    [ $# -gt "$count" ] || fail "no command"
    say "start"
    "$@" >"$results/output" 2>&1
    status=$?
    # Nothing the command left behind may write after its status.
    kill -9 -1 2>/dev/null
    say "exit $status"
}

# The second stage under systemd: its service for the command runs this.
if [ "${1:-}" = command ]; then
    exec </dev/null >/dev/kmsg 2>&1
    read_cmdline
    run_command /tolvane-guest/results
    stop
fi

mount -t devtmpfs devtmpfs /dev
exec </dev/null >/dev/kmsg 2>&1
mount -t proc proc /proc
read_cmdline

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

# The folders under /tmp that the run needs, from the host's /tmp (FROM) into the guest's
# (under ROOT).
keep_folders() {
    from=$1 root=$2
    while read -r folder; do
        case $folder in
        /tmp/*)
            mkdir -p "$root$folder"
            mount --bind "$from${folder#/tmp}" "$root$folder" || fail "keep $folder"
            ;;
        esac
    done </results/keep
}

# Writes the unit FILE under ROOT's /etc/systemd/system from the lines after it.
write_unit() {
    file=$1/etc/systemd/system/$2
    shift 2
    printf '%s\n' "$@" >"$file"
}

# The host's root, read-only, under a tmpfs that takes every write: /etc, /var and /run are the
# guest's to change. systemd runs tolvane-guest.service, which runs the command once udev, D-Bus
# and logind are up and logins are allowed; timers and the host's own services stay off.
boot_systemd() {
    mkdir -p /overlay /newroot
    mount -t tmpfs -o mode=0755 tmpfs /overlay || fail "mount /overlay"
    mkdir -p /overlay/upper /overlay/work
    mount -t overlay overlay -o lowerdir=/host,upperdir=/overlay/upper,workdir=/overlay/work \
        /newroot || fail "mount the overlay"
    mount -t tmpfs -o mode=1777 tmpfs /newroot/tmp || fail "mount /tmp"
    keep_folders /host/tmp /newroot
    mkdir -p /newroot/tolvane-guest/results
    mount --bind /results /newroot/tolvane-guest/results || fail "keep the results share"
    cp /init /newroot/tolvane-guest/init
    write_unit /newroot tolvane-guest.target "[Unit]" "Description=Tolvane's test guest" \
        "Requires=tolvane-guest.service" "After=tolvane-guest.service" "AllowIsolate=yes"
    write_unit /newroot tolvane-guest.service "[Unit]" "Description=The guest's test command" \
        "Wants=systemd-udevd.service systemd-udev-trigger.service dbus.socket" \
        "Wants=systemd-logind.service systemd-user-sessions.service" \
        "After=systemd-udev-trigger.service dbus.socket systemd-logind.service" \
        "After=systemd-user-sessions.service" \
        "[Service]" "Type=oneshot" "TimeoutStartSec=infinity" \
        "ExecStart=/tolvane-guest/init command"
    # A tmpfs of systemd's own on /tmp (Debian 13 mounts one) would hide the folders kept there.
    for unit in tmp.mount systemd-timesyncd.service systemd-pstore.service apt-daily.timer \
        apt-daily-upgrade.timer dpkg-db-backup.timer e2scrub_all.timer fstrim.timer \
        man-db.timer; do
        ln -sf /dev/null "/newroot/etc/systemd/system/$unit"
    done
    # The host may be a container: systemd would take the guest for one too, and ignore the
    # kernel's command line and udev.
    rm -f /newroot/.dockerenv
    mount --move /dev /newroot/dev
    umount /proc
    exec switch_root /newroot /lib/systemd/systemd
}
[ -z "$systemd" ] || boot_systemd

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
keep_folders /hosttmp /host

run_command /results chroot /host
stop
