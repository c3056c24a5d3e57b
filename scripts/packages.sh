# Debian packages Tolvane needs, by purpose. Sourced by the other scripts.
build_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libx11-dev libxtst-dev libxi-dev libxcb-xkb-dev
)
run_packages=(
    qt6-qpa-plugins fonts-dejavu-core
)
test_packages=(
    xvfb xauth x11-utils xdotool dbus imagemagick
)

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
