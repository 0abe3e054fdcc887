#!/usr/bin/env bash
# keldra_extract.sh - whole-process extraction by a keldra package against `7z x` of the same
# archive, side by side with hyperfine, plus each one's peak resident memory.
#
#   bench/keldra_extract.sh [BUILD_DIR]      (default: build)
#
# The archive is made from files of this machine, deflated by zip: the C headers of
# /usr/include (text) and programs from /usr/bin (binaries), at least 50 MiB compressed and
# a few thousand files. Both extract into a fresh directory each run; the two trees are then
# compared. Needs zip, 7z (p7zip-full), hyperfine and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
for tool in zip 7z hyperfine /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p tree/bin
cp -r /usr/include tree/include
budget=$((110 * 1024 * 1024))
find /usr/bin -maxdepth 1 -type f -size -16M -print0 | sort -z | while IFS= read -r -d '' f; do
    [ "$budget" -gt 0 ] || break
    cp "$f" tree/bin/
    budget=$((budget - $(stat -c %s "$f")))
done
(cd tree && zip -q -r -6 ../bench.zip .)
files=$(find tree -type f | wc -l)
raw=$(du -sb tree | cut -f1)
packed=$(stat -c %s bench.zip)
if [ "$packed" -lt $((50 * 1024 * 1024)) ]; then
    echo "archive too small: $packed bytes" >&2
    exit 1
fi
"$build/bin/mksfx" "$build/bin/keldra" bench.zip package
echo "archive: $files files, $((raw / 1048576)) MiB, deflated to $((packed / 1048576)) MiB"

# The package extracts into its own directory unless told otherwise: "cd out" selects the
# fresh directory in its dialog, and the end of input presses OK.
keldra_cmd="printf 'cd out\n' | ./package >/dev/null"
sevenz_cmd="7z x -y -oout bench.zip >/dev/null"
hyperfine --warmup 1 --runs "${RUNS:-5}" --prepare 'rm -rf out && mkdir out' \
    --command-name keldra "$keldra_cmd" --command-name "7z x" "$sevenz_cmd" \
    --export-markdown times.md
cat times.md

rss() {
    rm -rf out && mkdir out
    /usr/bin/time -f '%M' -o rss.txt bash -c "$1"
    echo "$(($(cat rss.txt) / 1024)) MiB"
}
echo "peak RSS keldra: $(rss "$keldra_cmd")"
mv out out.keldra
echo "peak RSS 7z x:   $(rss "$sevenz_cmd")"
diff -r out.keldra out && echo "trees identical"
