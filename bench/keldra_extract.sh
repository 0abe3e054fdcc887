#!/usr/bin/env bash
# keldra_extract.sh - whole-process extraction by a keldra package against copying the same
# files with `cp --preserve=timestamps` (`cp -r` for trees), side by side with hyperfine, plus
# each one's peak resident memory: what the package costs above writing its files.
#
#   bench/keldra_extract.sh [BUILD_DIR] [CASE...]      (default: build, all cases)
#
# Cases, each a ZIP deflated by zip at level 6 from files of this machine:
#   one    one file of 106 KiB (the numbers 1 to 20000, one a line): start-up costs
#   tree   10,000 small files in many directories: the first 10,000 regular files under 16 KiB
#          of /usr/include and then /usr/share, in sorted order
#   mixed  the C headers of /usr/include and programs from /usr/bin, at least 50 MiB
#          compressed and a few thousand files
# Everything runs in a fresh directory under /dev/shm (tmpfs) when it exists, so that the
# disk does not take part; each run extracts into a new, empty directory, and keldra's tree
# is compared with the source files afterwards. The stub is timed as it ships: a stripped
# copy of BUILD_DIR/bin/keldra, or of KELDRA when that names another stub (another build's,
# to compare). RUNS is the least number of runs per command (default 10; hyperfine does more
# when they are short). scripts/setup-bench.sh installs what is missing (hyperfine, zip, GNU
# time).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-bench.sh
build=$(realpath "${1:-build}")
shift || true
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(one tree mixed)
for c in "${cases[@]}"; do
    case "$c" in
        one | tree | mixed) ;;
        *) echo "unknown case: $c (one, tree, mixed)" >&2; exit 2 ;;
    esac
done
stub_source=$(realpath "${KELDRA:-$build/bin/keldra}")
for program in "$stub_source" "$build/bin/mksfx"; do
    [ -x "$program" ] || { echo "missing: $program (build the default preset)" >&2; exit 2; }
done
tmp_root=/dev/shm
[ -d "$tmp_root" ] && [ -w "$tmp_root" ] || tmp_root=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp_root/keldra_extract.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
strip -o keldra "$stub_source"
echo "stub: $stub_source, stripped $(stat -c %s keldra) bytes"

make_one() {
    mkdir -p tree
    seq 1 20000 >tree/numbers.txt
}

make_tree() {
    mkdir -p tree
    find /usr/include /usr/share -type f -size -16384c -print0 | LC_ALL=C sort -z >files.txt
    head -z -n 10000 files.txt | (cd tree && xargs -0 cp --parents -t .)
}

make_mixed() {
    mkdir -p tree/bin
    cp -r /usr/include tree/include
    local budget=$((110 * 1024 * 1024)) f
    while IFS= read -r -d '' f; do
        [ "$budget" -gt 0 ] || break
        cp "$f" tree/bin/
        budget=$((budget - $(stat -c %s "$f")))
    done < <(find /usr/bin -maxdepth 1 -type f -size -16M -print0 | LC_ALL=C sort -z)
}

rss() {
    rm -rf out && mkdir out && ln package out/package
    /usr/bin/time -f '%M' -o rss.txt sh -c "$1" </dev/null >/dev/null
    echo "$(($(cat rss.txt) / 1024)) MiB"
}

run_case() {
    local name=$1
    echo "=== $name"
    rm -rf tree out bench.zip package times.md
    "make_$name"
    # Links (/usr/include has some, pointing out of the tree) are not what is measured.
    find tree -type l -delete
    (cd tree && zip -q -r -6 ../bench.zip .)
    local files raw packed
    files=$(find tree -type f | wc -l)
    raw=$(du -sb tree | cut -f1)
    packed=$(stat -c %s bench.zip)
    if [ "$name" = mixed ] && [ "$packed" -lt $((50 * 1024 * 1024)) ]; then
        echo "archive too small: $packed bytes" >&2
        exit 1
    fi
    "$build/bin/mksfx" ./keldra bench.zip package
    echo "$files files, $(find tree -mindepth 1 -type d | wc -l) directories, $raw bytes," \
        "deflated to $packed bytes; package $(stat -c %s package) bytes"

    # Without a shell (hyperfine -N), stdin at its end: a package extracts into its own
    # directory when the end of input presses OK, so each run gets a fresh directory with
    # a link to the package in it, and the copy writes into the same kind.
    local copy="cp -r --preserve=timestamps tree/. out/"
    hyperfine -N --warmup 3 --min-runs "${RUNS:-10}" \
        --prepare "sh -c 'rm -rf out && mkdir out && ln package out/package'" \
        --command-name keldra "out/package" --command-name "cp --preserve=timestamps" "$copy" \
        --export-markdown times.md >/dev/null
    cat times.md

    echo "peak RSS cp: $(rss "$copy"), keldra: $(rss out/package)"
    rm out/package
    diff -r tree out && echo "keldra's tree is the source's"
}

for c in "${cases[@]}"; do
    run_case "$c"
done
