#!/usr/bin/env bash
# test.sh - the project's one test script, with named configurations.
#
#   scripts/test.sh [native] [sanitizers] [fuzz] [win32]
#
# With no argument it runs all four configurations. Each one
# configures, builds and tests its own CMake preset.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

FUZZ_SECONDS=${FUZZ_SECONDS:-10}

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

# Every fuzz target runs for FUZZ_SECONDS from its seed corpus; a crash,
# a leak or a timeout fails the run.
run_fuzz() {
    cmake --preset fuzz
    cmake --build --preset fuzz
    local target corpus work
    for target in build-fuzz/bin/fuzz_*; do
        [ -x "$target" ] || continue
        corpus="fuzz/corpus/$(basename "$target" | sed 's/^fuzz_//')"
        work=$(mktemp -d)
        if [ -d "$corpus" ]; then cp -r "$corpus"/. "$work"/; fi
        echo "== $(basename "$target") for ${FUZZ_SECONDS}s"
        "$target" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=1024 \
            -print_final_stats=1 "$work" 2>&1 | tail -n 4
        rm -rf "$work"
    done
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

configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(native sanitizers fuzz win32)
for config in "${configs[@]}"; do
    echo "=== configuration: $config"
    case "$config" in
        native) run_native ;;
        sanitizers) run_sanitizers ;;
        fuzz) run_fuzz ;;
        win32) run_win32 ;;
        *) echo "unknown configuration: $config" >&2; exit 2 ;;
    esac
done
echo "=== all configurations passed: ${configs[*]}"
