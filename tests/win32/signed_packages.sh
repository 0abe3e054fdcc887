#!/bin/sh
# signed_packages.sh - Windows packages signed once they are made: osslsigncode signs a
# keldra.exe package and a primer.exe package with a throwaway certificate, verifies them,
# and Wine runs both; the tools refuse stubs that are signed already.
#
#   signed_packages.sh EMULATOR BIN_DIR WORK_DIR
#
# EMULATOR runs a Windows program (wine), BIN_DIR holds the Windows build's programs, and
# WORK_DIR is made anew for the run. Signing appends a certificate table behind the payload;
# the certificate's names hold groups of bytes that look like a ZIP local header in each
# position of the grouping, so that the table holds one where keldra's walk would take it for
# a member if it read the table. The keldra package is listed, tested and extracted with
# --quiet (byte for byte, nothing said); the primer package starts wizrun, which installs its
# data archive, and primer leaves nothing in its temporary directory.
set -eu
emulator=$1
bin=$2
work=$3

fail() {
    echo "signed_packages: $*" >&2
    exit 1
}

# A path of the host as Wine's programs see it: on drive Z:, with backslashes.
windows_path() {
    printf 'Z:%s' "$1" | sed 's|/|\\|g'
}

# The certificate table's offset and size, from the PE header's security directory.
certificate_table() {
    python3 - "$1" <<'PYTHON'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pe = struct.unpack_from('<I', data, 0x3C)[0]
directories = pe + 24 + (96 if struct.unpack_from('<H', data, pe + 24)[0] == 0x10B else 112)
print(*struct.unpack_from('<II', data, directories + 4 * 8))
PYTHON
}

# Signs $1 as $2, checks that osslsigncode takes the signature, and that the table lies
# behind everything the unsigned file held.
sign() {
    osslsigncode sign -certs cert.pem -key key.pem -n "Varnel test package" -in "$1" -out "$2" \
        >/dev/null || fail "osslsigncode cannot sign $1"
    verified=$(osslsigncode verify -CAfile cert.pem -in "$2" 2>&1) || true
    echo "$verified" | grep -q '^Signature verification: ok' ||
        fail "osslsigncode does not verify $2: $verified"
    table=$(certificate_table "$2")
    offset=${table% *}
    size=${table#* }
    [ "$offset" -ge "$(wc -c <"$1")" ] ||
        fail "$2: the certificate table begins at $offset, inside what $1 held"
    [ $((offset + size)) -eq "$(wc -c <"$2")" ] ||
        fail "$2: the certificate table does not end the file"
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"

signature=$(printf 'PK\003\004')
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -utf8 \
    -subj "/CN=Varnel test $signature-$signature--$signature---$signature" 2>/dev/null ||
    fail "openssl cannot make a certificate"

# keldra: an archive made by zip, bound by mksfx.exe, signed.
mkdir -p src/docs/deep
echo top >src/top.txt
seq 1 20000 >src/docs/deep/numbers.txt
head -c 100000 /dev/urandom >src/docs/random.bin
(cd src && zip -qr ../data.zip .)
$emulator "$bin/mksfx.exe" "$bin/keldra.exe" data.zip sfx.exe >/dev/null || fail "mksfx.exe failed"
sign sfx.exe signed-sfx.exe

$emulator signed-sfx.exe --list >list.txt 2>list.err || fail "--list: exit $?: $(cat list.err)"
grep -q ', 5 members' list.txt || fail "--list lists: $(cat list.txt)"
$emulator signed-sfx.exe --test >test.txt 2>test.err || fail "--test: exit $?: $(cat test.err)"
grep -q '^3 members tested, no errors' test.txt || fail "--test says: $(cat test.txt)"
$emulator signed-sfx.exe --quiet --target "$(windows_path "$work/out")" >quiet.txt 2>&1 ||
    fail "--quiet: exit $?: $(cat quiet.txt)"
[ ! -s quiet.txt ] || fail "--quiet said: $(cat quiet.txt)"
diff -r src out >/dev/null || fail "the signed keldra package extracted other files"

# primer: wizrun and its files, a data folder, bound by mksetup.exe, signed.
mkdir -p setup data/docs tmp
cp "$bin/wizrun.exe" setup/
printf '[Languages]\r\nen=English\r\n' >setup/wizard.ini
printf 'Read me first.\r\n' >setup/notes.txt
printf 'English\r\n' >setup/en.lng
printf 'installed text\r\n' >data/readme.txt
head -c 300000 /dev/urandom >data/docs/random.bin
$emulator "$bin/mksetup.exe" "$bin/primer.exe" setup data setup.exe >/dev/null ||
    fail "mksetup.exe failed"
sign setup.exe signed-setup.exe
temp=$(windows_path "$work/tmp")
$emulator cmd /c "set TEMP=$temp&& set TMP=$temp&& signed-setup.exe" >setup.txt 2>&1 ||
    fail "the signed primer package: exit $?: $(cat setup.txt)"
diff -r data installed >/dev/null || fail "the wizard of the signed primer package installed other files"
[ -z "$(ls -A tmp)" ] || fail "the signed primer package left behind: $(ls -A tmp)"

# Stubs signed before they are bound are refused, and nothing is made.
sign "$bin/keldra.exe" signed-keldra.exe
if $emulator "$bin/mksfx.exe" signed-keldra.exe data.zip refused.exe >refused.txt 2>&1; then
    fail "mksfx.exe took a signed stub"
fi
grep -q 'sign the finished package instead' refused.txt || fail "mksfx.exe said: $(cat refused.txt)"
sign "$bin/primer.exe" signed-primer.exe
if $emulator "$bin/mksetup.exe" signed-primer.exe setup data refused.exe >refused.txt 2>&1; then
    fail "mksetup.exe took a signed stub"
fi
grep -q 'sign the finished package instead' refused.txt ||
    fail "mksetup.exe said: $(cat refused.txt)"
[ ! -e refused.exe ] || fail "a package was made of a signed stub"
echo "signed packages: verified, extracted and installed under Wine"
