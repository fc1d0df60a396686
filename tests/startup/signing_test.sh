#!/usr/bin/env bash
# The Authenticode signature of the Windows program, as the release build makes it:
#   signing_test.sh CMAKE SOURCE_DIR OSSLSIGNCODE STRINGS UPDATER_EXE
# makes a throw-away CA and a code-signing certificate issued by it (a PKCS#12 file and a
# password file, as a release build is given them), signs a copy of the updater with the
# build's own signing step (cmake/sign_executable.cmake), and checks that osslsigncode accepts
# the signature against that CA, refuses the unsigned program and refuses a signed copy with
# one byte changed. It also checks the fields of the program's version resource. Runs on the
# build machine, not under Wine; prints each check and fails on the first that does not hold.
set -euo pipefail
cmake=$1 source_dir=$2 osslsigncode=$3 strings=$4 updater=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }

# The throw-away CA and the code-signing certificate it issues.
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=Lumaret throw-away signing CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
  2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=Lumaret test signer" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
  extendedKeyUsage=codeSigning >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile signer.ext -out signer.pem 2>/dev/null
printf 'throw-away password %s\n' "$RANDOM$RANDOM" >password.txt
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
  -passout file:password.txt -out signer.p12

# The build's signing step, on a copy (the build's own program stays as it was).
cp "$updater" unsigned.exe
"$cmake" -DOSSLSIGNCODE="$osslsigncode" -DPKCS12=signer.p12 -DPASSWORD_FILE=password.txt \
  -DDESCRIPTION="Lumaret updater" -DINPUT=unsigned.exe -DOUTPUT=signed.exe \
  -P "$source_dir/cmake/sign_executable.cmake"
[ -f signed.exe ] && [ ! -e signed.exe.signing ] || fail "the signing step left no signed program"

verify() { "$osslsigncode" verify -CAfile ca.pem -in "$1" >"$1.verify.txt" 2>&1; }
verify signed.exe || { cat signed.exe.verify.txt >&2; fail "the signed program is refused"; }
pass "the signed program verifies against the throw-away CA"
grep -q "Lumaret test signer" signed.exe.verify.txt || fail "the signer is not the test certificate"
if verify unsigned.exe; then fail "the unsigned program verifies"; fi
pass "the unsigned program is refused"

# One byte changed in the middle of the program's code, which the signature covers.
cp signed.exe tampered.exe
size=$(stat -c %s tampered.exe)
offset=$((size / 3))
byte=$(od -An -tu1 -j "$offset" -N1 tampered.exe | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
  dd of=tampered.exe bs=1 seek="$offset" conv=notrunc status=none
cmp -s signed.exe tampered.exe && fail "the copy was not changed"
if verify tampered.exe; then fail "a copy with one byte changed at $offset verifies"; fi
pass "a copy with one byte changed at $offset is refused"

# The version resource: each field's name is followed by its value (UTF-16 strings).
"$strings" -el unsigned.exe >strings.txt
field() {
  awk -v key="$1" -v want="$2" 'prev == key && $0 == want { found = 1 } { prev = $0 }
    END { exit found ? 0 : 1 }' strings.txt || fail "the version resource lacks $1 \"$2\""
  pass "version resource $1: $2"
}
field CompanyName "Lumaret"
field ProductName "Lumaret"
field FileDescription "Lumaret updater"
field OriginalFilename "lumaret-updater.exe"
field LegalCopyright "Copyright (C) 2026 Lumaret"
