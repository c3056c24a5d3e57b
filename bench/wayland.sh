#!/usr/bin/env bash
# Measures Tolvane on sway and on Weston on DRM in a test guest, at a Wayland client in front,
# and prints one line per figure: the clicks per second of the click macro at 0.001 s beside a
# minimal uinput poster's with the same libinput quirk (target: at least 0.95 of the poster's),
# and the delay the pass-through adds to each of the user's keys (median and p99, with and
# without Tolvane).
#   bench/wayland.sh [sway|weston]
# With no argument, on sway and then on Weston. Installs missing Debian packages and builds
# first, into build/ or the folder named by TOLVANE_BUILD_DIR. Under software emulation (no KVM)
# the figures are the emulator's.
set -euo pipefail
cd "$(dirname "$0")/.."
case ${1:-} in
    '') compositors=(sway weston) ;;
    sway | weston) compositors=("$1") ;;
    *)
        echo "usage: bench/wayland.sh [sway|weston]" >&2
        exit 2
        ;;
esac
source scripts/packages.sh
install_missing "${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"

build=${TOLVANE_BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target tolvane tolvane_vm_wayland_bench tolvane_vm_recording_client
build=$(cd "$build" && pwd)
guest=$build/tests/vm/guest
[ -f "$guest/initramfs.cpio" ] || bash tests/vm/guest.sh prepare "$guest"
echo "guest accelerator: $(cat "$guest/accelerator")"
for compositor in "${compositors[@]}"; do
    # Weston on DRM shows on the guest's GPU.
    gpu=()
    [ "$compositor" = weston ] && gpu=(--gpu --memory 2048)
    echo "compositor: $compositor"
    bash tests/vm/guest.sh run "$guest" "${gpu[@]}" --timeout 600 --keep "$PWD" --keep "$build" -- \
        "$build/tests/vm/tolvane_vm_wayland_bench" "$compositor"
done
