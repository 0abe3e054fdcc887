#!/usr/bin/env bash
# test.sh - the project's one test script, with named configurations.
#
#   scripts/test.sh [native] [sanitizers] [fuzz] [win32] [reproducible]
#
# With no argument it runs all five configurations. Each of the first
# four configures, builds and tests its own CMake preset; reproducible
# builds the stubs twice and compares them (scripts/reproducible.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

FUZZ_SECONDS=${FUZZ_SECONDS:-30}

run_native() {
    cmake --preset default
    cmake --build --preset default
    ctest --preset default
}

run_sanitizers() {
    cmake --preset sanitize
    cmake --build --preset sanitize
    ctest --preset sanitize
}

# Every fuzz target runs for FUZZ_SECONDS from a copy of its seed corpus; a crash,
# a leak or a timeout fails the run. Each target's whole output goes to
# build-fuzz/logs/, and is shown in full when the target fails; the input that
# failed lands in build-fuzz/artifacts/ (keep it in the target's seed corpus).
run_fuzz() {
    cmake --preset fuzz
    cmake --build --preset fuzz
    local target name corpus log status
    mkdir -p build-fuzz/logs build-fuzz/artifacts
    check_fuzz_artifact
    fuzz_work=$(mktemp -d)
    trap 'rm -rf "$fuzz_work"' EXIT
    for target in build-fuzz/bin/fuzz_*; do
        [ -x "$target" ] || continue
        name=$(basename "$target")
        name=${name#fuzz_}
        corpus="fuzz/corpus/$name"
        mkdir -p "$fuzz_work/$name"
        if [ -d "$corpus" ]; then cp -r "$corpus"/. "$fuzz_work/$name"/; fi
        log="build-fuzz/logs/$name.log"
        echo "== fuzz_$name for ${FUZZ_SECONDS}s"
        status=0
        "$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=1024 \
            -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$name-" \
            "$fuzz_work/$name" >"$log" 2>&1 || status=$?
        if [ "$status" -ne 0 ]; then
            cat "$log"
            echo "fuzz_$name failed (exit $status); the input is in build-fuzz/artifacts/" >&2
            return "$status"
        fi
        grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done)|cov:' "$log" | tail -n 3
    done
    rm -rf "$fuzz_work"
    trap - EXIT
}

# A crash must leave its input in build-fuzz/artifacts/, also when it is met in the middle of
# keldra's extraction pass, which makes its output directory current. fuzz_keldra_extract,
# armed by VARNEL_FUZZ_CRASH_SIZE, aborts on the largest input of its seed corpus (run last,
# after every other input has changed directory and back), read from a relative directory
# and with the relative artifact prefix of the runs below; the input must land there.
check_fuzz_artifact() {
    local check=build-fuzz/crash-check/keldra_extract log=build-fuzz/logs/crash-check.log
    local size largest artifact status=0
    rm -rf build-fuzz/crash-check
    # The scratch tree the target makes stays behind when it aborts: keep it in here.
    mkdir -p "$check" build-fuzz/crash-check/tmp
    cp -r fuzz/corpus/keldra_extract/. "$check"/
    read -r size largest < <(find "$check" -type f -printf '%s %p\n' | sort -n | tail -n 1)
    artifact="build-fuzz/artifacts/keldra_extract-crash-$(sha1sum <"$largest" | cut -d' ' -f1)"
    rm -f "$artifact"
    echo "== fuzz_keldra_extract: a forced crash leaves its input in build-fuzz/artifacts/"
    TMPDIR="$PWD/build-fuzz/crash-check/tmp" VARNEL_FUZZ_CRASH_SIZE=$size \
        build-fuzz/bin/fuzz_keldra_extract -runs=0 \
        -artifact_prefix=build-fuzz/artifacts/keldra_extract- "$check" >"$log" 2>&1 || status=$?
    rm -rf build-fuzz/crash-check
    if [ "$status" -eq 0 ] || [ ! -f "$artifact" ]; then
        cat "$log"
        echo "the forced crash on $largest (exit $status) did not leave $artifact" >&2
        return 1
    fi
    rm -f "$artifact"
}

# The Windows build: cross-compiled with MinGW-w64, its tests run by ctest
# through Wine, inside one Wine session that ends with the configuration
# whether it passes or not.
run_win32() {
    scripts/setup-win32.sh
    cmake --preset win32
    cmake --build --preset win32
    # shellcheck source=scripts/wine-session.sh
    source scripts/wine-session.sh
    trap wine_session_stop EXIT
    wine_session_start "$PWD/build-win32/wineprefix"
    ctest --preset win32
    wine_session_stop
    trap - EXIT
}

# Two clean builds of the native and the Windows stubs, in directories of different paths,
# must give the same bytes.
run_reproducible() {
    scripts/setup-win32.sh
    scripts/reproducible.sh native win32
}

configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(native sanitizers fuzz win32 reproducible)
for config in "${configs[@]}"; do
    echo "=== configuration: $config"
    case "$config" in
        native) run_native ;;
        sanitizers) run_sanitizers ;;
        fuzz) run_fuzz ;;
        win32) run_win32 ;;
        reproducible) run_reproducible ;;
        *) echo "unknown configuration: $config" >&2; exit 2 ;;
    esac
done
echo "=== all configurations passed: ${configs[*]}"
