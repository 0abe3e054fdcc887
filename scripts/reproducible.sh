#!/usr/bin/env bash
# reproducible.sh - checks that the stubs are reproducible: two clean builds of the same
# sources, copied to two directories of different paths and built at different times, give
# the same keldra and primer, byte for byte.
#
#   scripts/reproducible.sh [native] [win32]
#
# With no argument it checks both. Only the stubs are built (VARNEL_STUBS_ONLY), the way the
# presets build them: the native one as the default preset does, the Windows one as the
# win32 preset's build of its stubs does (cmake/win32_stubs.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files of the working tree that git tracks or would track (not the ignored builds),
# copied to $1.
copy_sources() {
    mkdir -p "$1"
    git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$1"
}

# Configures and builds the stubs of configuration $1 from the sources in $2, in $2/$3.
build_stubs() {
    local config=$1 source=$2 build=$2/$3
    local args=(-DVARNEL_STUBS_ONLY=ON -DBUILD_TESTING=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
    case "$config" in
        native) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
        win32) args+=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-i686.cmake"
                      -DMINGW_THREAD_MODEL=win32 -DCMAKE_BUILD_TYPE=Release) ;;
    esac
    if ! { cmake -S "$source" -B "$build" "${args[@]}" && cmake --build "$build" -j4; } \
        >"$build.log" 2>&1; then
        cat "$build.log"
        echo "reproducible: the $config build in $build failed" >&2
        return 1
    fi
}

check() {
    local config=$1 suffix="" program status=0
    [ "$config" = win32 ] && suffix=.exe
    echo "== $config: two builds of the stubs"
    local first=$work/$config/one second=$work/$config/a-second-tree-further-down/sources
    copy_sources "$first"
    copy_sources "$second"
    build_stubs "$config" "$first" build
    # A build a second later, at another depth, under another build directory name.
    sleep 1
    build_stubs "$config" "$second" out-of-tree-build
    for program in keldra primer; do
        local a=$first/build/bin/$program$suffix b=$second/out-of-tree-build/bin/$program$suffix
        if cmp -s "$a" "$b"; then
            echo "$program$suffix: the same $(wc -c <"$a") bytes, sha256 $(sha256sum "$a" | cut -c1-64)"
        else
            echo "$program$suffix differs between the two builds; first differing bytes:" >&2
            cmp -l "$a" "$b" | head -n 10 >&2 || true
            status=1
        fi
    done
    return "$status"
}

configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(native win32)
for config in "${configs[@]}"; do
    case "$config" in
        native | win32) check "$config" ;;
        *) echo "unknown configuration: $config" >&2; exit 2 ;;
    esac
done
