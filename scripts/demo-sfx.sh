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

# shellcheck source=scripts/demo-lib.sh
source scripts/demo-lib.sh

echo
make_sample "$work/sample"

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
