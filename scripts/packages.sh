# shellcheck shell=bash
# Debian packages Tolvane needs, by purpose, and the function that installs them. Sourced by the
# other scripts.

# Installs whichever of the given packages are missing, with sudo when not root.
install_missing() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
        "${missing[@]}"
}

# shellcheck disable=SC2034 # read by the scripts that source this file
build_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libx11-dev libxtst-dev libxi-dev libxcb-xkb-dev libxcb-xinput-dev libxcb-xtest0-dev
    # XFixes tells of the X11 system tray coming and going.
    libxcb-xfixes0-dev
    # The tests' flood of D-Bus calls is sent with libdbus itself.
    libdbus-1-dev
    # The manual page is generated from --help.
    help2man
)
# shellcheck disable=SC2034 # read by the scripts that source this file
package_packages=(
    # cpack -G DEB reads the binary's library dependencies with dpkg-shlibdeps, and tells the
    # binaries from the other files with file.
    dpkg-dev file
)
# shellcheck disable=SC2034 # read by the scripts that source this file
run_packages=(
    # Qt's X11 and Wayland platforms; xdg-open, which opens the help page.
    qt6-qpa-plugins qt6-wayland fonts-dejavu-core xdg-utils
)
# shellcheck disable=SC2034 # read by the scripts that source this file
test_packages=(
    xvfb xauth x11-utils xdotool dbus imagemagick
    # gdbus and gapplication, which the actions tests send with as scripts do.
    libglib2.0-bin
    # A window manager for the tests that type as on a desktop.
    openbox
    # An X11 system tray, for the tray icon's tests on a desktop without a status notifier host.
    trayer
    # The accessibility bus a screen reader listens on.
    at-spi2-core
    # The keyboard layouts the X11 tests switch between, and setxkbmap to switch them.
    x11-xkb-utils xkb-data
    # A folder whose fsync fails is a FUSE filesystem of the tests' own; fusermount3 mounts it
    # without root.
    libfuse3-dev fuse3
    # The vm tests' guest: QEMU, the kernel it boots (not the host's own), busybox for its
    # initramfs, xz and zstd to unpack the kernel and its modules; Weston inside it.
    qemu-system-x86 linux-image-amd64 busybox-static xz-utils zstd weston
    # The package test: it builds the .deb and checks what it installs as Debian's tools do.
    dpkg-dev file desktop-file-utils appstream lintian man-db
    # libinput's own check of the packaged quirk, and udev in the guest, which tells libinput
    # what kind of device each one is.
    libinput-tools udev
    # What gives Weston 11 and later the GPU and the input devices on DRM, as root in the guest.
    seatd
    # systemd booted in the seat test's guest, with logind and the PAM module that registers a
    # login with it.
    systemd libpam-systemd
    # A compositor in the guest that reads the devices through libinput, as desktops do, and
    # the seat daemon that opens them for it.
    sway seatd
)
