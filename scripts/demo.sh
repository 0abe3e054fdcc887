#!/usr/bin/env bash
# demo.sh - sets up, builds the default preset and runs the built-in examples:
# a sample folder is archived with squeeze, listed, tested, expanded into a
# fresh directory and compared with the original; then the same kind of folder
# becomes a self-extracting package (keldra) and a setup package (primer),
# and both run unattended.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default

squeeze=$PWD/build/bin/squeeze
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=scripts/demo-lib.sh
source scripts/demo-lib.sh

echo
echo "=== the compression component"
make_sample "$work/sample"

(
cd "$work"
echo
echo "== creating sample.sqz from the folder (LZH, the default method)"
run "$squeeze" a sample.sqz -C sample .
echo
echo "== listing it"
run "$squeeze" l sample.sqz
echo
echo "== testing every member's checksum"
run "$squeeze" t sample.sqz
echo
echo "== expanding it into a fresh directory"
run "$squeeze" x sample.sqz -d expanded
echo
echo "== comparing the expanded folder with the sample"
run diff -r sample expanded
echo "the expanded folder is the same as the sample"
)

echo
echo "=== the self-extractor"
scripts/demo-sfx.sh build
echo
echo "=== the setup bootstrap"
scripts/demo-setup.sh build
