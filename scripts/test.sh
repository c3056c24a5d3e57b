#!/usr/bin/env bash
# Builds Tolvane and runs the whole test suite. Installs missing Debian packages first.
#   scripts/test.sh              into build/
#   scripts/test.sh --sanitize   with AddressSanitizer and UndefinedBehaviorSanitizer, into
#                                build-sanitize/
# Extra CMake options can be given in TOLVANE_CMAKE_ARGS; TOLVANE_CTEST_EXCLUDE, a ctest regular
# expression, leaves the tests it names out of the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
install_missing "${build_packages[@]}" "${run_packages[@]}" "${test_packages[@]}"

build=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
    build="build-sanitize" # quoted: shellcheck reads the bare word as a subtraction
    options=(-DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON)
    # Qt and fontconfig keep caches for the life of the process, which the leak checker
    # would report; every other error stops the run.
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
# Split at white space, as a shell would, but never expanded as a file pattern.
read -ra extra_options <<<"${TOLVANE_CMAKE_ARGS:-}"
options+=("${extra_options[@]}")

cmake -S . -B "$build" -G Ninja "${options[@]}"
cmake --build "$build"
exclude=()
[ -z "${TOLVANE_CTEST_EXCLUDE:-}" ] || exclude=(-E "$TOLVANE_CTEST_EXCLUDE")
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" "${exclude[@]}"
