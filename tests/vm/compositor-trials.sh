#!/usr/bin/env bash
# Tries Tolvane on the desktops' compositors on DRM, each in a test guest of its own with a
# virtual GPU: KWin (kwin_wayland), Mutter and Weston, with a stand-in logind handing out the
# devices, the user's keyboard and mouse made through uinput, and the recording client in front.
# Prints one table of what reached the client; not part of the test suite.
#
#   tests/vm/compositor-trials.sh BUILD [kwin|mutter|weston]...
#
# BUILD is a CMake build folder of this checkout (the trial program is built there first); every
# compositor is tried unless some are named. Installs the compositors when missing. Exits 1 when
# any check failed or a trial could not run.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
    echo "usage: $0 BUILD [kwin|mutter|weston]..." >&2
    exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
shift
compositors=("$@")
[ ${#compositors[@]} -gt 0 ] || compositors=(kwin mutter weston)

# shellcheck source=scripts/packages.sh
source "$here/../../scripts/packages.sh"
install_missing qemu-system-x86 linux-image-amd64 busybox-static udev qt6-wayland \
    kwin-wayland mutter weston

cmake --build "$build" --target tolvane_vm_compositor_trial
guest=$build/tests/vm/guest
[ -f "$guest/initramfs.cpio" ] || bash "$here/guest.sh" prepare "$guest"

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
for compositor in "${compositors[@]}"; do
    echo "== $compositor"
    # Generous: with software emulation Mutter draws every frame on the CPU of an emulated CPU.
    if ! bash "$here/guest.sh" run "$guest" --gpu --memory 2048 --timeout 1200 --keep "$checkout" \
        --keep "$build" -- \
        "$build/tests/vm/tolvane_vm_compositor_trial" "$compositor" >"$logs/$compositor" 2>&1; then
        status=1
        tail -n 40 "$logs/$compositor"
    fi
    grep '^guest: booted' "$logs/$compositor" || true
done

echo
printf '%-10s %-44s %s\n' compositor check result
for compositor in "${compositors[@]}"; do
    grep -E "^$compositor +" "$logs/$compositor" || printf '%-10s %-44s %s\n' "$compositor" \
        "(trial)" "did not run"
done
exit "$status"
