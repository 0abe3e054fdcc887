#!/usr/bin/env bash
# demo-setup.sh - builds a sample setup package with mksetup and runs it.
#
#   scripts/demo-setup.sh [BUILD_DIR]     (default: build)
#
# Expects primer, mksetup and wizrun built in BUILD_DIR/bin. The package
# carries wizrun as its wizard, a wizard configuration with two languages,
# a read-me, the language files and a small data folder; running it shows
# primer's window text and gauge, then the wizard installing the data, and
# afterwards the run's temporary directory is shown to be empty.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/${1:-build}/bin
for program in primer mksetup wizrun; do
    [ -x "$bin/$program" ] || { echo "demo-setup.sh: $bin/$program is not built" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=scripts/demo-lib.sh
source scripts/demo-lib.sh

echo
echo "== making the setup folder (the wizard's files) and the data folder in $work"
mkdir -p "$work/setup" "$work/data/docs" "$work/tmp"
cp "$bin/wizrun" "$work/setup/wizrun.exe"
cat >"$work/setup/wizard.ini" <<'TEXT'
[Wizard]
Title=Varnel Sample Installation

[Languages]
english=English
deutsch=Deutsch
TEXT
printf 'Varnel sample package.\nThe wizard installs a small data folder.\n' >"$work/setup/notes.txt"
printf 'Welcome=Welcome to the sample installation.\n' >"$work/setup/english.lng"
printf 'Welcome=Willkommen zur Beispielinstallation.\n' >"$work/setup/deutsch.lng"
printf 'Installed by the Varnel sample package.\n' >"$work/data/readme.txt"
for i in $(seq 1 2000); do
    echo "Line $i: the quick brown fox jumps over the lazy dog."
done >"$work/data/docs/manual.txt"

cd "$work"
echo
echo "== packing them behind primer's program"
run "$bin/mksetup" "$bin/primer" setup data setup-package
ls -l setup-package

echo
echo "== running the package, with its temporary files in $work/tmp"
echo "\$ TMPDIR=$work/tmp WIZRUN_TARGET=$work/installed ./setup-package"
TMPDIR="$work/tmp" WIZRUN_TARGET="$work/installed" ./setup-package </dev/null

echo
echo "== the wizard installed the data folder"
run diff -r data installed
echo "the installed folder is the same as the data folder"

echo
echo "== the temporary directory after the run"
run ls -A tmp
if [ -z "$(ls -A tmp)" ]; then
    echo "nothing of the run is left in the temporary directory"
else
    echo "demo-setup.sh: files were left in the temporary directory" >&2
    exit 1
fi
