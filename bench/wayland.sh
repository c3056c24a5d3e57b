#!/usr/bin/env bash
# Measures Tolvane on sway in a test guest, at a Wayland client in front, and prints one line
# per figure: the clicks per second of the click macro at 0.001 s beside a minimal uinput
# poster's with the same libinput quirk (target: at least 0.95 of the poster's), and the delay
# the pass-through adds to each of the user's keys (median and p99, with and without Tolvane).
#   bench/wayland.sh
# Installs missing Debian packages and builds first, into build/ or the folder named by
# TOLVANE_BUILD_DIR. Under software emulation (no KVM) the figures are the emulator's.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing "${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"

build=${TOLVANE_BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target tolvane tolvane_vm_sway_bench tolvane_vm_recording_client
build=$(cd "$build" && pwd)
guest=$build/tests/vm/guest
[ -f "$guest/initramfs.cpio" ] || bash tests/vm/guest.sh prepare "$guest"
echo "guest accelerator: $(cat "$guest/accelerator")"
bash tests/vm/guest.sh run "$guest" --timeout 600 --keep "$PWD" --keep "$build" -- \
    "$build/tests/vm/tolvane_vm_sway_bench"
