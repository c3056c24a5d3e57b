#!/usr/bin/env bash
# Measures Tolvane on a private Xvfb and prints one markdown table, every row with a target
# marked PASS or MISS. Installs missing Debian packages and builds first.
#   bench/run.sh [--trials N]           the whole table: output rates, steadiness, drift and CPU
#                                       beside the reference poster, cost per event, added key
#                                       delay, Escape (N trials per scenario, 40), launch and
#                                       memory, the busy window rows; about thirteen minutes
#   bench/run.sh --escape [--trials N]  only how surely Escape stops the macros, N trials per
#                                       scenario (300)
#   bench/run.sh --give-back            only how long a shortcut press keeps the keyboard
#   bench/run.sh --bound-key            only how soon `tolvane --toggle-click` gives a click
#   bench/run.sh --busy [--trials N]    only the give-back time and Escape (N trials, 40) while
#                                       Tolvane's window is kept busy by slow settings saves
#   bench/run.sh --latency              only the delay Tolvane adds to ordinary keys
#   --display N                         runs the private Xvfb on display :N, not the first free one
# Builds into build/, or into the folder named by TOLVANE_BUILD_DIR. The times taken inside the
# X server come from perf's uprobes: they need root and the kernel's tracing filesystem, which is
# mounted here if it is not yet.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing "${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}" linux-perf
if [[ ! -e /sys/kernel/tracing/uprobe_events ]]; then
    mount -t tracefs nodev /sys/kernel/tracing 2>/dev/null || true
fi

build=${TOLVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --target tolvane tolvane-bench tolvane-recorder tolvane-raw-key-floor \
    tolvane-reference-poster
"$build"/bench/tolvane-bench "$@" "$build"/tolvane "$build"/bench/tolvane-recorder \
    "$build"/bench/tolvane-reference-poster
