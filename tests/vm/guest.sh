#!/usr/bin/env bash
# Runs a test program inside a QEMU guest with the installed Debian kernel, so that it meets a
# real kernel's evdev and uinput. The guest's root is the host's own, read-only over 9p, so the
# program runs with the host's libraries; its /tmp, /dev, /proc and /sys are the guest's.
#
#   guest.sh prepare DIR
#       builds DIR/initramfs.cpio (busybox, the modules, guest-init.sh as /init), names the
#       kernel in DIR/kernel and the accelerator in DIR/accelerator: KVM when a short boot with
#       it comes up, else software emulation (TCG); TOLVANE_VM_ACCEL=kvm or tcg forces either
#   guest.sh run DIR [--timeout SECONDS] [--package NAME]... [--env NAME=VALUE]...
#                    [--keep FOLDER]... [--without-module NAME]... [--gpu] [--memory MIB]
#                    [--systemd]
#                    -- PROGRAM [ARGUMENT]...
#       boots the guest prepared in DIR, runs PROGRAM (an absolute path) as root in it and exits 0
#       exactly when PROGRAM exited 0 there; --keep names host folders under /tmp that the
#       program needs (the guest has its own /tmp); --without-module leaves a module unloaded;
#       --gpu gives the guest a virtual GPU (virtio-gpu, /dev/dri/card0) for a compositor on DRM;
#       --memory sets the guest's memory (1024 MiB unless told);
#       --systemd boots systemd (udev, D-Bus, logind, logins on the consoles) on a writable
#       copy of the root and runs PROGRAM as a service of it, instead of in a bare chroot
#
# Both exit 77 (skipped) when a package the guest needs is not installed, 1 on any failure.
set -Eeuo pipefail

readonly skipped=77
readonly guest_packages=(qemu-system-x86 linux-image-amd64 busybox-static)
# The host root's 9p share needs virtio and 9p; evdev and uinput are the devices under test;
# overlay makes the root writable for a guest that boots systemd.
# What else each needs comes from the kernel's modules.dep, as it differs between kernels.
readonly modules=(virtio_pci 9pnet_virtio 9p evdev uinput overlay)
# The virtual GPU's driver, loaded only in a guest that has the GPU.
readonly gpu_modules=(virtio-gpu)
# Seconds a guest with KVM has to reach its init before KVM is taken to be unusable here (it
# boots in a second or two where it works, a few more on a loaded machine; nested, it can hang at
# once, and this is then waited out by every run). A probe given up too soon only costs speed:
# the guests are emulated instead. A test of the probe itself, whose stand-in QEMU hangs on
# purpose, shortens it.
readonly kvm_probe_seconds=${TOLVANE_VM_KVM_PROBE_SECONDS:-10}
# A test points this at a stand-in for the device.
readonly kvm_device=${TOLVANE_VM_KVM_DEVICE:-/dev/kvm}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly here

die() {
    echo "guest: $*" >&2
    exit 1
}

# A command that fails where the script does not check it still says what failed.
trap 'echo "guest: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR

# Skips the test, naming the packages of the list that are not installed.
require_packages() {
    local missing=() package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "guest: skipped, not installed: ${missing[*]} (bash scripts/test.sh installs them)"
        exit "$skipped"
    fi
}

# The version of the newest installed kernel that has its modules; the host's own running
# kernel may be another one, or none of Debian's.
guest_kernel_version() {
    local image version
    for image in /boot/vmlinuz-*; do
        version=${image#/boot/vmlinuz-}
        [ -f "/lib/modules/$version/modules.dep" ] && echo "$version"
    done | sort -V | tail -n 1
}

# Names in DIR/kernel the kernel to boot: IMAGE unpacked into DIR/vmlinux where it can be, since
# unpacking it in the emulated guest takes five seconds of each boot; QEMU boots the unpacked
# ELF image through its PVH entry. Debian 12's kernel is packed with xz, Debian 13's with zstd.
unpack_kernel() {
    local image=$1 dir=$2 magic unpack offset
    rm -f "$dir/vmlinux.new" "$dir/vmlinux"
    for magic in '\xfd7zXZ\x00:xz' '\x28\xb5\x2f\xfd:zstd'; do
        unpack=${magic##*:}
        command -v "$unpack" >/dev/null || continue
        offset=$(LC_ALL=C grep -obUaP -m 1 "${magic%:*}" "$image" | head -n 1 | cut -d: -f1 ||
            true)
        [ -n "$offset" ] || continue
        # The unpacker reports the data after the packed kernel as corrupt: the ELF header
        # says if the kernel came out whole.
        tail -c +$((offset + 1)) "$image" | "$unpack" -dc >"$dir/vmlinux.new" 2>/dev/null || true
        if [ "$(head -c 4 "$dir/vmlinux.new" | od -An -c | tr -d ' ')" = '177ELF' ]; then
            mv "$dir/vmlinux.new" "$dir/vmlinux"
            echo "$dir/vmlinux" >"$dir/kernel"
            return
        fi
        rm -f "$dir/vmlinux.new"
    done
    echo "$image" >"$dir/kernel"
}

# Prints, one a line and each after what it needs, the files under /lib/modules/VERSION of the
# modules to load for MODULE...; one built into the kernel needs none.
module_files() {
    local version=$1 module line dependencies=() seen=" " file i
    shift
    for module in "$@"; do
        line=$(grep -m 1 -E "(^|/)$module\.ko[^:]*:" "/lib/modules/$version/modules.dep" || true)
        if [ -z "$line" ]; then
            grep -q -E "(^|/)$module\.ko\$" "/lib/modules/$version/modules.builtin" 2>/dev/null ||
                die "kernel $version has no module $module, neither loadable nor built in"
            continue
        fi
        # modules.dep lists what a module needs so that the last one is loaded first.
        read -ra dependencies <<<"${line#*:}"
        for ((i = ${#dependencies[@]} - 1; i >= 0; i--)); do
            file=${dependencies[i]}
            [[ $seen == *" $file "* ]] || { echo "$file" && seen+="$file "; }
        done
        file=${line%%:*}
        [[ $seen == *" $file "* ]] || { echo "$file" && seen+="$file "; }
    done
}

# The accelerator the guests of this run use, said on the output and written to DIR/accelerator.
choose_accelerator() {
    local dir=$1 accelerator
    case ${TOLVANE_VM_ACCEL:-} in
    kvm | tcg)
        accelerator=$TOLVANE_VM_ACCEL
        echo "guest: accelerator $accelerator, as TOLVANE_VM_ACCEL says"
        ;;
    '')
        if [ ! -r "$kvm_device" ] || [ ! -w "$kvm_device" ]; then
            accelerator=tcg
            echo "guest: accelerator tcg (software emulation): $kvm_device cannot be opened"
        elif probe_kvm "$dir"; then
            accelerator=kvm
            echo "guest: accelerator kvm"
        else
            accelerator=tcg
            echo "guest: accelerator tcg (software emulation): KVM cannot run the guest here"
        fi
        ;;
    *) die "TOLVANE_VM_ACCEL is kvm or tcg, not $TOLVANE_VM_ACCEL" ;;
    esac
    echo "$accelerator" >"$dir/accelerator"
}

# Boots the prepared guest with KVM only as far as its init, which says so and powers off at
# once; succeeds when it did within the deadline. On failure, says what QEMU said.
probe_kvm() {
    local dir=$1 probe name status=0
    probe=$(mktemp -d "$dir/probe.XXXXXX")
    name=$(tr -d - </proc/sys/kernel/random/uuid)
    timeout --kill-after=5 "$kvm_probe_seconds" qemu-system-x86_64 -nodefaults -no-user-config \
        -accel kvm -cpu max -m 256 -display none -monitor none -serial "file:$probe/console" \
        -no-reboot -kernel "$(cat "$dir/kernel")" -initrd "$dir/initramfs.cpio" \
        -append "console=ttyS0 loglevel=5 panic=-1 tolvane.guest=$name tolvane.probe" \
        </dev/null >"$probe/output" 2>&1 || status=$?
    if tr -d '\r' <"$probe/console" 2>/dev/null | grep -a -q "tolvane-vm $name alive"; then
        rm -rf "$probe"
        return 0
    fi
    if [ "$status" = 124 ] || [ "$status" = 137 ]; then
        echo "guest: a guest with KVM did not come up within $kvm_probe_seconds s"
    else
        echo "guest: a guest with KVM did not come up (qemu exited with $status):"
        head -n 5 "$probe/output" | sed 's/^/    /'
    fi
    rm -rf "$probe"
    return 1
}

prepare() {
    local dir=$1 version staging file applet
    require_packages "${guest_packages[@]}"
    version=$(guest_kernel_version)
    [ -n "$version" ] || die "no kernel in /boot has its modules in /lib/modules"
    mkdir -p "$dir"
    staging=$(mktemp -d "$dir/initramfs.XXXXXX")
    # shellcheck disable=SC2064 # the folder is known now
    trap "rm -rf '$staging'" EXIT
    mkdir -p "$staging"/{bin,dev,proc,host,hosttmp,results,lib/modules}
    cp /bin/busybox "$staging/bin/"
    for applet in $(/bin/busybox --list); do
        [ "$applet" = busybox ] || ln -s busybox "$staging/bin/$applet"
    done
    # The guest loads them in this order, by name; the GPU's driver only where it has the GPU.
    pack_modules "$staging" order "$version" "${modules[@]}"
    pack_modules "$staging" gpu-order "$version" "${gpu_modules[@]}"
    install -m 755 "$here/guest-init.sh" "$staging/init"
    (cd "$staging" && find . | /bin/busybox cpio -o -H newc -R 0:0 2>/dev/null) >"$staging.cpio"
    mv "$staging.cpio" "$dir/initramfs.cpio"
    unpack_kernel "/boot/vmlinuz-$version" "$dir"
    echo "guest: kernel $version, initramfs $dir/initramfs.cpio"
    choose_accelerator "$dir"
}

# Copies the modules for MODULE... into the initramfs in STAGING, but those it has already, and
# names them in the order to load them in its /lib/modules/LIST.
pack_modules() {
    local staging=$1 list=$2 version=$3 files file name
    shift 3
    files=$(module_files "$version" "$@")
    while read -r file; do
        [ -n "$file" ] || continue
        name=$(module_name "$file")
        [ ! -f "$staging/lib/modules/$name.ko" ] || continue
        copy_module "/lib/modules/$version/$file" "$staging/lib/modules/$name.ko"
        echo "$name" >>"$staging/lib/modules/$list"
    done <<<"$files"
    touch "$staging/lib/modules/$list"
}

# Copies the module FILE to TARGET unpacked: busybox's insmod takes no compressed module.
copy_module() {
    local file=$1 target=$2
    case $file in
    *.ko.xz) xz -dc "$file" >"$target" ;;
    *.ko.zst) zstd -q -dc "$file" >"$target" ;;
    *.ko.gz) gzip -dc "$file" >"$target" ;;
    *.ko) cp "$file" "$target" ;;
    *) die "a module file of unknown kind: $file" ;;
    esac
}

# A module's name from its file: kernel/fs/9p/9p.ko.xz is 9p.
module_name() {
    local name=${1##*/}
    echo "${name%%.ko*}"
}

# Writes LINE... to FILE one a line; a line end inside one would split it.
write_lines() {
    local file=$1 line
    shift
    for line in "$@"; do
        [[ $line != *$'\n'* ]] || die "a line end in: $line"
    done
    printf '%s\n' "$@" >"$file"
}

run() {
    local dir=$1 timeout=240 packages=() environment=() keep=() omit=() gpu='' memory=1024
    local systemd=''
    shift
    while [ $# -gt 0 ]; do
        case $1 in
        --timeout) timeout=$2 && shift 2 ;;
        --package) packages+=("$2") && shift 2 ;;
        --env) environment+=("$2") && shift 2 ;;
        --keep) keep+=("$2") && shift 2 ;;
        --without-module) omit+=("$2") && shift 2 ;;
        --gpu) gpu=1 && shift ;;
        --memory) memory=$2 && shift 2 ;;
        --systemd) systemd=1 && shift ;;
        --) shift && break ;;
        *) die "unknown option $1" ;;
        esac
    done
    if [ $# -eq 0 ] || [[ $1 != /* ]]; then
        die "the program must be given by its absolute path"
    fi
    [ -z "$systemd" ] || packages+=(systemd udev dbus libpam-systemd login)
    require_packages "${guest_packages[@]}" "${packages[@]}"
    if [ ! -f "$dir/initramfs.cpio" ] || [ ! -f "$dir/accelerator" ]; then
        die "no guest prepared in $dir (guest.sh prepare)"
    fi

    local run name variable
    run=$(mktemp -d "$dir/run.XXXXXX")
    mkdir "$run/share"
    # Variables that shape how a test runs, as the host's test run has them.
    for variable in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS QT_LOGGING_RULES; do
        [ -z "${!variable:-}" ] || environment+=("$variable=${!variable}")
    done
    write_lines "$run/share/command" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 "${environment[@]}" "$@"
    write_lines "$run/share/keep" "${keep[@]}"
    name=$(tr -d - </proc/sys/kernel/random/uuid)
    local append="console=ttyS0 loglevel=5 panic=-1 printk.devkmsg=on tolvane.guest=$name"
    [ ${#omit[@]} -eq 0 ] || append+=" tolvane.omit=$(
        IFS=,
        echo "${omit[*]}"
    )"
    [ -z "$gpu" ] || append+=" tolvane.gpu"
    [ -z "$systemd" ] || append+=" tolvane.systemd systemd.unit=tolvane-guest.target"

    local qemu accelerator
    accelerator=$(cat "$dir/accelerator")
    # QEMU 10 (Debian 13) emulating each CPU on a thread of its own now and then aborts early in
    # a boot (an assertion in iotlb_to_section); one thread taking the CPUs in turn does not, and
    # is as fast for these guests.
    [ "$accelerator" != tcg ] || accelerator=tcg,thread=single
    # shellcheck disable=SC2054 # commas separate the suboptions of -virtfs
    qemu=(qemu-system-x86_64 -nodefaults -no-user-config -accel "$accelerator" -cpu max -smp 2
        -m "$memory" -display none -monitor none -serial "file:$run/console" -no-reboot
        -kernel "$(cat "$dir/kernel")" -initrd "$dir/initramfs.cpio" -append "$append"
        -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap
        -virtfs "local,path=$run/share,mount_tag=results,security_model=none")
    [ -z "$gpu" ] || qemu+=(-device virtio-gpu-pci)
    local started=$SECONDS status=0
    timeout --kill-after=10 "$timeout" "${qemu[@]}" &
    local pid=$!
    # shellcheck disable=SC2064 # the process and folder are known now
    trap "kill $pid 2>/dev/null || true; rm -rf '$run'" EXIT
    wait "$pid" || status=$?
    report "$run" "$name" "$status" "$timeout" $((SECONDS - started))
}

# The guest's uptime in seconds when it said WORDS (from the kernel log's time stamp).
uptime_at() {
    local console=$1 words=$2
    tr -d '\r' <"$console" | grep -a -m 1 "$words" | sed -n 's/^\[ *\([0-9.]*\)\].*/\1/p'
}

# Prints the program's output and the guest's account of the run; exits with the outcome.
report() {
    local run=$1 name=$2 qemu_status=$3 timeout=$4 seconds=$5
    cat "$run/share/output" 2>/dev/null || true
    local line exit_status='' started ended
    line=$(tr -d '\r' <"$run/console" | grep -a "tolvane-vm $name exit " | tail -n 1 || true)
    [ -z "$line" ] || exit_status=${line##* }
    started=$(uptime_at "$run/console" "tolvane-vm $name start" || true)
    ended=$(uptime_at "$run/console" "tolvane-vm $name exit" || true)
    if [ -n "$started" ] && [ -n "$ended" ]; then
        awk -v started="$started" -v ended="$ended" -v seconds="$seconds" 'BEGIN {
            printf "guest: booted in %.1f s, the program ran %.1f s, %d s in all\n",
                started, ended - started, seconds }'

    fi
    if [ "$exit_status" = 0 ]; then
        exit 0
    fi
    echo "guest: console:"
    tr -d '\r' <"$run/console" | sed 's/^/    /'
    if [ -n "$exit_status" ]; then
        echo "guest: the program exited with status $exit_status"
    elif [ "$qemu_status" = 124 ]; then
        echo "guest: stopped after ${timeout} s"
    else
        echo "guest: ended without the program's status (qemu exited with $qemu_status)"
    fi
    exit 1
}

case ${1:-} in
prepare) prepare "$2" ;;
run)
    shift
    run "$@"
    ;;
*) die "usage: guest.sh prepare DIR | guest.sh run DIR [OPTIONS] -- PROGRAM [ARGUMENT]..." ;;
esac
