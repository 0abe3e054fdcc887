#!/usr/bin/env bash
# setup-win32.sh - installs what the Windows cross build and its Wine test run
# need, when missing: the 32-bit MinGW-w64 compilers with zlib (the tests, mksfx.exe),
# Wine with its 32-bit loader (an i686 program under a 64-bit-only Wine exits 0
# without running) and its fonts, the GoogleTest sources for the cross build,
# a virtual X server, openssl with osslsigncode for the test of signed
# packages, and zip, 7z and Python, which make the archives of the name and
# signing tests. A test that starts using a new tool adds its package here in
# the same commit.
set -euo pipefail

packages=(g++-mingw-w64-i686 libz-mingw-w64-dev wine wine64 wine32:i386 fonts-wine xvfb googletest
    openssl osslsigncode zip p7zip-full python3)
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

echo "installing: ${missing[*]}"
# What follows changes the machine more than the list suggests: say so first.
cat <<'NOTE'
This adds the i386 architecture to dpkg and installs MinGW-w64 and Wine with their
dependencies: about 150 Debian packages, and it may upgrade about 90 installed ones
(libc6, systemd and openssl among them). The tests' Wine prefix then takes about 1.3 GB
in build-win32/wineprefix.
NOTE
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
