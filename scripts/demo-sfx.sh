#!/usr/bin/env bash
# demo-sfx.sh - the self-extractor's part of the demo: a sample folder is zipped, bound to
# the keldra stub with mksfx, and the package is run unattended in a fresh directory, where
# it lists its contents, extracts them and says so; the result is compared with the folder.
#
#   scripts/demo-sfx.sh [BUILD_DIR]      (default: build, already built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints a command, then runs it.
run() {
    echo "\$ $*"
    "$@"
}

echo
echo "== making a sample folder in $work/sample"
mkdir -p "$work/sample/docs/letters"
cat >"$work/sample/readme.txt" <<'TEXT'
Varnel sample folder.
It holds a few text files and a subdirectory, so that the self-extractor has
something to list and unpack.
TEXT
for i in $(seq 1 400); do
    echo "Line $i: the quick brown fox jumps over the lazy dog."
done >"$work/sample/docs/manual.txt"
printf 'Dear reader,\n\nthis letter was stored in a subdirectory.\n' \
    >"$work/sample/docs/letters/letter.doc"

cd "$work"
echo
echo "== zipping the folder and binding it to the stub"
(cd sample && run zip -q -r ../sample.zip .)
run "$build/bin/mksfx" "$build/bin/keldra" sample.zip package
echo
echo "== running the package unattended in a fresh directory (end of input presses OK)"
mkdir fresh
mv package fresh/
(cd fresh && run ./package </dev/null)
echo
echo "== comparing the extracted tree with the sample folder"
rm fresh/package
run diff -r sample fresh
echo "identical"
