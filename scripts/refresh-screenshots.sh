#!/usr/bin/env bash
# refresh-screenshots.sh - takes anew the pictures of keldra's dialog (also of
# a crowded one, at 96 and at 120 pixels per inch) and primer's form that the
# README shows, and puts them in docs/screenshots/.
#
# The pictures come from the GUI tests of the Windows build, run under Wine
# as scripts/test.sh runs them; the packages they show are made in a short,
# neutral, fixed directory of the Wine drive C:, so that the dialog's path
# tells nothing of the host and a refresh without a change leaves git clean.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-win32.sh
cmake --preset win32
cmake --build --preset win32 --target win32_tests

# shellcheck source=scripts/wine-session.sh
source scripts/wine-session.sh
trap wine_session_stop EXIT
wine_session_start "$PWD/build-win32/wineprefix"

shots=(keldra keldra-96dpi keldra-120dpi primer)
for shot in "${shots[@]}"; do
    rm -f "build-win32/screenshots/$shot.png"
done
# keldra's package lies in a fixed folder, so that the path its dialog shows is the same at
# every refresh; primer's form is taken only when its gauge was caught at its fixed point,
# so its test runs again until it was.
mkdir -p "$WINEPREFIX/drive_c/Varnel"
TEST_TMPDIR='C:\Varnel' VARNEL_SCREENSHOT_FOLDER='C:\Varnel\Sample' ctest --preset win32 \
    -R '^KeldraGui\.DialogShowsItsControlsAndTheContents$' || true
# The crowded dialog, at 96 and at 120 pixels per inch, one after the other (each window is
# taken with the focus), in a folder of its own.
TEST_TMPDIR='C:\Varnel' VARNEL_SCREENSHOT_FOLDER='C:\Varnel' ctest --preset win32 -j1 \
    -R '^KeldraGui\.ACrowdedDialogShowsItsTotalsPathAndNumbersWhole(At120Dpi)?$' || true
for attempt in 1 2 3 4 5 6 7 8; do
    [ -f build-win32/screenshots/primer.png ] && break
    echo "primer's form, attempt $attempt"
    TEST_TMPDIR='C:\Varnel' ctest --preset win32 \
        -R '^PrimerExe\.ShowsItsFormRunsTheWizardAndLeavesNoTemporaryFile$' || true
done
rm -rf "$WINEPREFIX/drive_c/Varnel"

mkdir -p docs/screenshots
missing=0
for shot in "${shots[@]}"; do
    if [ -f "build-win32/screenshots/$shot.png" ]; then
        cp "build-win32/screenshots/$shot.png" "docs/screenshots/$shot.png"
        echo "refreshed docs/screenshots/$shot.png"
    else
        echo "no picture of $shot: its test did not run or did not take it" >&2
        missing=1
    fi
done
exit "$missing"
