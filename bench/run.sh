#!/usr/bin/env bash
# Measures Tolvane's output rate, steadiness, CPU, memory and latencies on a private Xvfb and
# prints one markdown table. Installs missing Debian packages and builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing "${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target tolvane tolvane-bench tolvane-recorder tolvane-reference-poster
build/bench/tolvane-bench build/tolvane build/bench/tolvane-recorder \
    build/bench/tolvane-reference-poster
