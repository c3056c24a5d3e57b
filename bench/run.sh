#!/usr/bin/env bash
# Measures Tolvane on a private Xvfb and prints one markdown table. Installs missing Debian
# packages and builds first.
#   bench/run.sh                        output rate, steadiness, CPU, memory and latencies
#   bench/run.sh --escape [--trials N]  how surely Escape stops the macros, N trials per
#                                       scenario (300)
#   --display N                         runs the private Xvfb on display :N, not the first free one
# Builds into build/, or into the folder named by TOLVANE_BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing "${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"

build=${TOLVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target tolvane tolvane-bench tolvane-recorder tolvane-reference-poster
"$build"/bench/tolvane-bench "$@" "$build"/tolvane "$build"/bench/tolvane-recorder \
    "$build"/bench/tolvane-reference-poster
