#!/usr/bin/env bash
# mksfx_zip.sh - mksfx packing a folder at deflate levels 6, 9 and 12 against zip -r -9 of the
# same folder: the archive's bytes, the time to make it, and the time the package takes to
# test every member (keldra --test, which decodes all and writes nothing).
#
#   bench/mksfx_zip.sh [BUILD_DIR] [DIR...]      (default: build, a tree of sources and a mixed one)
#
# Each DIR is copied into tmpfs (/dev/shm when it exists) without its symbolic links, which zip
# -r follows and mksfx does not, so that both pack the same files. Without DIR: /usr/include
# (C headers) and a mixed tree of /usr/share/doc with the 30 largest programs of /usr/bin below
# 40 MiB in its bin/. mksfx runs on every processor, and once more on one (taskset -c 0) for the level
# that is its default. Each command is timed by hyperfine (RUNS runs, default 3, after one
# warm-up). scripts/setup-bench.sh installs what is missing (hyperfine, zip, Python).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-bench.sh
build=$(realpath "${1:-build}")
shift || true
mksfx="$build/bin/mksfx"
keldra="$build/bin/keldra"
for program in "$mksfx" "$keldra"; do
    [ -x "$program" ] || { echo "missing: $program (build the default preset)" >&2; exit 2; }
done
tmp_root=/dev/shm
[ -d "$tmp_root" ] && [ -w "$tmp_root" ] || tmp_root=${TMPDIR:-/tmp}
work=$(mktemp -d "$tmp_root/mksfx_zip.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Copies a folder into the work directory as $work/<name>, without its links.
take() {
    cp -a "$1" "$work/$2"
    find "$work/$2" -type l -delete
}
names=()
if [ $# -gt 0 ]; then
    for dir in "$@"; do
        take "$dir" "dir${#names[@]}"
        names+=("dir${#names[@]}")
    done
else
    take /usr/include sources
    take /usr/share/doc mixed
    mkdir "$work/mixed/bin"
    find /usr/bin -maxdepth 1 -type f -size -40M -printf '%s %p\n' | sort -rn | head -n 30 |
        cut -d' ' -f2- | while read -r program; do cp "$program" "$work/mixed/bin/"; done
    names=(sources mixed)
fi
cd "$work"
stub_size=$(stat -c %s "$keldra")

# The median of a hyperfine run of one command, in seconds.
seconds() {
    hyperfine -N --warmup 1 --runs "${RUNS:-3}" --export-json t.json "$1" >/dev/null
    python3 -c "import json; print('%.2f' % json.load(open('t.json'))['results'][0]['median'])"
}

printf '%-8s %-22s %12s %9s %9s\n' folder packer 'archive B' 'make s' 'test s'
for name in "${names[@]}"; do
    files=$(find "$name" -type f | wc -l)
    bytes=$(du -sb "$name" | cut -f1)
    echo "== $name: $files files, $bytes bytes"
    made=$(seconds "sh -c 'cd $name && rm -f ../$name.zip && zip -q -r -9 ../$name.zip .'")
    printf '%-8s %-22s %12s %9s %9s\n' "$name" 'zip -r -9' "$(stat -c %s "$name.zip")" "$made" -
    for level in 6 9 12; do
        made=$(seconds "$mksfx --level $level $keldra $name $name-$level.pkg")
        tested=$(seconds "./$name-$level.pkg --test --quiet")
        printf '%-8s %-22s %12s %9s %9s\n' "$name" "mksfx --level $level" \
            "$(($(stat -c %s "$name-$level.pkg") - stub_size))" "$made" "$tested"
    done
    made=$(seconds "taskset -c 0 $mksfx $keldra $name $name-one.pkg")
    cmp "$name-12.pkg" "$name-one.pkg"
    printf '%-8s %-22s %12s %9s %9s\n' "$name" 'mksfx, one processor' \
        "$(($(stat -c %s "$name-one.pkg") - stub_size))" "$made" -
done
