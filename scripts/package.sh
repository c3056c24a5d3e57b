#!/usr/bin/env bash
# Builds the Debian package build/tolvane_<version>_<arch>.deb: the program, its desktop entry,
# icons, AppStream metadata, manual page, help page and udev rule. Installs missing Debian
# packages first. Install it with: sudo apt-get install ./build/tolvane_*.deb
# TOLVANE_BUILD_DIR names another build folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing "${build_packages[@]}" "${package_packages[@]}"

build=${TOLVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only what the package holds; the tests are not needed for it.
cmake --build "$build" --target tolvane manual changelog
cd "$build"
cpack -G DEB
