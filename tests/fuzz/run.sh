#!/usr/bin/env bash
# Builds the fuzz targets of the stored-data decoders with clang, libFuzzer and the sanitizers
# into build-fuzz/ (or $TOLVANE_FUZZ_BUILD), checks each against its saved reproducers, then
# fuzzes it for a bounded time on a copy of its seed corpus. Installs missing Debian packages.
#   tests/fuzz/run.sh                  60 s per target
#   tests/fuzz/run.sh 3600 -fork=8     an hour per target in 8 processes; any further arguments
#                                      go to libFuzzer
# Any finding (a crash, a sanitizer report, a broken invariant) fails the run; the input that
# caused it is kept, and its path and base64 text are printed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/packages.sh
install_missing "${build_packages[@]}" clang libclang-rt-14-dev

seconds=${1:-60}
shift || true
build=${TOLVANE_FUZZ_BUILD:-build-fuzz}
targets=(settings_file preset_collection)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOLVANE_FUZZ=ON
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

# Corpus copies, findings and the targets' own temporary folders live here, never in the
# repository.
work=$(mktemp -d)
export TMPDIR=$work
export UBSAN_OPTIONS=print_stacktrace=1
failed=0

report() {
    local target=$1 artifact
    echo "FAIL: fuzz_$target: the inputs it failed on:"
    for artifact in "$work/$target/findings/"*; do
        [ -f "$artifact" ] || continue
        echo "$artifact"
        base64 -w0 "$artifact"
        echo
    done
    failed=1
}

for target in "${targets[@]}"; do
    fuzzer=$build/tests/fuzz/fuzz_$target
    mkdir -p "$work/$target/corpus" "$work/$target/findings"
    echo "== fuzz_$target: saved reproducers"
    reproducers=(tests/fuzz/reproducers/"$target"/*)
    if [ -e "${reproducers[0]}" ]; then
        for reproducer in "${reproducers[@]}"; do
            if ! "$fuzzer" "$reproducer" >"$work/$target/reproducer.log" 2>&1; then
                cat "$work/$target/reproducer.log"
                echo "FAIL: fuzz_$target still fails on $reproducer"
                failed=1
            fi
        done
    fi
    echo "== fuzz_$target: $seconds s"
    cp tests/fuzz/corpus/"$target"/* "$work/$target/corpus/"
    if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -dict=tests/fuzz/settings.dict \
        -artifact_prefix="$work/$target/findings/" -print_final_stats=1 "$@" \
        "$work/$target/corpus"; then
        report "$target"
    elif compgen -G "$work/$target/findings/*" >/dev/null; then
        report "$target" # -fork with -ignore_crashes=1 goes on after a finding
    fi
    echo "fuzz_$target: corpus of $(find "$work/$target/corpus" -type f | wc -l) inputs"
done

if [ "$failed" -ne 0 ]; then
    echo "Findings are kept in $work"
    exit 1
fi
rm -rf "$work"
echo "No findings."
