#!/usr/bin/env bash
# keldra_wine.sh - keldra.exe under Wine, driven through its dialog, against `squeeze.exe x`
# of the same files, side by side with hyperfine.
#
#   bench/keldra_wine.sh [BUILD_WIN32_DIR]      (default: build-win32)
#
# The files are the 763 headers of /usr/include/linux (about 6.5 MB), deflated by zip into
# a package made with mksfx, and packed by squeeze (LZH) into its own archive. keldra_timing
# starts the package in a fresh directory, presses OK and answers the final box; it also
# prints how long the listing pass (start to dialog) and the extraction pass (OK to the
# box) took, and writes what the dialog shows at the end, which is compared with the
# listing of the archive. Needs the Windows build (scripts/test.sh win32 makes it and its
# Wine prefix) and what scripts/setup-bench.sh installs. Set KELDRA_EXE to time another
# keldra.exe (the build's own by default), RUNS for the number of runs (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-win32}")
scripts/setup-bench.sh
scripts/setup-win32.sh
stub=$(realpath "${KELDRA_EXE:-$build/bin/keldra.exe}")
for program in "$stub" "$build/bin/squeeze.exe" "$build/bin/mksfx.exe" \
    "$build/bin/keldra_timing.exe"; do
    [ -f "$program" ] || { echo "missing: $program (build the win32 preset)" >&2; exit 2; }
done
work=$(mktemp -d)
# shellcheck source=scripts/wine-session.sh
source scripts/wine-session.sh
trap 'wine_session_stop; rm -rf "$work"' EXIT
wine_session_start "$build/wineprefix"
cd "$work"

mkdir -p tree
cp -r /usr/include/linux tree/linux
(cd tree && zip -q -r -D -6 ../linux.zip linux)
files=$(find tree -type f | wc -l)
wine "$build/bin/mksfx.exe" "$(winepath -w "$stub")" linux.zip package.exe </dev/null >/dev/null
wine "$build/bin/squeeze.exe" a linux.sqz -C tree linux </dev/null >/dev/null
echo "$files files, $(($(du -sb tree | cut -f1) / 1024)) KiB: zip $(stat -c %s linux.zip) bytes," \
    "squeeze $(stat -c %s linux.sqz) bytes; stub $(stat -c %s "$stub") bytes"

timing=$(winepath -w "$build/bin/keldra_timing.exe")
keldra_cmd="wine '$timing' 'run\\package.exe' </dev/null"
squeeze_cmd="wine '$build/bin/squeeze.exe' x linux.sqz -d out </dev/null >squeeze.log 2>&1"
hyperfine --warmup 1 --runs "${RUNS:-5}" \
    --prepare 'rm -rf run out && mkdir run out && cp package.exe run/' \
    --command-name keldra.exe "$keldra_cmd" --command-name "squeeze.exe x" "$squeeze_cmd" \
    --export-markdown times.md
cat times.md

# One more run of each: the passes apart, the dialog's final contents and the trees.
rm -rf run out && mkdir run out && cp package.exe run/
wine "$build/bin/keldra_timing.exe" 'run\package.exe' 'state.txt' </dev/null | tr -d '\r'
wine "$build/bin/squeeze.exe" x linux.sqz -d out </dev/null >/dev/null
# The dialog shows a line " name " per member, in the archive's order and with backslashes,
# and the last of them as its status. Both trees hold every file as it was, apart from the
# names that differ only in case (xt_CONNMARK.h and xt_connmark.h), which Windows takes for
# one file.
python3 - <<'PYTHON'
import collections, filecmp, os, zipfile
names = [i.filename for i in zipfile.ZipFile("linux.zip").infolist() if not i.is_dir()]
lines = [" " + n.replace("/", "\\") + " " for n in names]
state = open("state.txt", encoding="utf-8").read().split("\n")[:-1]
assert state == [lines[-1]] + lines, "the dialog's final contents differ"
print("dialog as expected: %d lines, status %r" % (len(lines), state[0]))
folded = collections.Counter(n.lower() for n in names)
kept = [n for n in names if folded[n.lower()] == 1]
for out in ("run", "out"):
    assert all(filecmp.cmp(os.path.join("tree", n), os.path.join(out, n), shallow=False)
               for n in kept), out + " differs"
print("both trees as the source: %d files (%d names that differ only in case left out)"
      % (len(kept), len(names) - len(kept)))
PYTHON
