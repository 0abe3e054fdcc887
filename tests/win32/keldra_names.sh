#!/bin/sh
# keldra_names.sh - makes the archives of keldra.exe's name tests with the host's own tools.
#
#   keldra_names.sh OUT_DIR
#
# Each archive holds names beyond ASCII as one of today's tools stores them: zip stores a
# name's bytes as they are, without the UTF-8 flag (UTF-8 names from a UTF-8 tree, code
# page 437 names from a file named so); 7z and Python's zipfile flag UTF-8 names.
set -eu
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$out" "$work/tree/Ünïcödé dir/日本語" "$work/cp437"
printf deep > "$work/tree/Ünïcödé dir/日本語/ファイル.txt"
printf cp437 > "$work/cp437/$(printf '\201ber.txt')"
rm -f "$out"/*.zip
(cd "$work/tree" && zip -qr "$out/zip-utf8.zip" .)
(cd "$work/cp437" && LC_ALL=C zip -q "$out/zip-cp437.zip" ./*.txt)
(cd "$work/tree" && 7z a -tzip "$out/7z-utf8.zip" . > /dev/null)
python3 - "$out/python-utf8.zip" <<'PYTHON'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('\u00fcber.txt', 'flagged')
    z.writestr('\u65e5\u672c\u8a9e/\u30d5\u30a1\u30a4\u30eb.txt', 'utf8')
PYTHON
