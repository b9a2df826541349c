#!/usr/bin/env bash
# Checks scripts/sign-windows.sh with a throwaway certificate:
#   bash scripts/check-signing.sh FILE...     (programs, DLLs, MSI packages)
#
# Makes a self-signed code-signing certificate with openssl (its key's
# password in a file), signs copies of the FILEs with it and verifies every
# signature with osslsigncode verify, the certificate as the trusted root; a
# signed copy changed by one byte must fail verification. It also checks
# that the password never appears among osslsigncode's arguments, and that
# without a certificate the files are left as they were and the script
# says they are unsigned. The FILEs themselves are never changed. An empty
# MSI database made with msibuild stands for an MSI package when no FILE is
# one.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "check-signing: $*" >&2; exit 1; }
[[ $# -ge 1 ]] || { echo "usage: $0 FILE..." >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
copies=()
for file in "$@"; do
  copy="$work/files/$(basename "$(dirname "$file")")-$(basename "$file")"
  cp "$file" "$copy"
  copies+=("$copy")
done
if ! printf '%s\n' "$@" | grep -qi '\.msi$'; then
  msibuild "$work/files/empty.msi" -s "Dovrelin signing check"
  copies+=("$work/files/empty.msi")
fi

# --- the throwaway certificate
password="throwaway-$RANDOM-$RANDOM"
printf '%s\n' "$password" >"$work/password"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes \
  -subj "/CN=Dovrelin test signing" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" \
  -passout "file:$work/password" -out "$work/sign.pfx"

# --- without a certificate: nothing changes, and it says so
cp "${copies[0]}" "$work/unsigned"
said=$(env -u DOVRELIN_SIGN_PFX scripts/sign-windows.sh "$work/unsigned" 2>&1)
cmp -s "${copies[0]}" "$work/unsigned" || fail "without a certificate the file was changed"
grep -q 'unsigned' <<<"$said" || fail "without a certificate it said: $said"

# --- signing, through an osslsigncode that records its arguments
mkdir "$work/bin"
real=$(command -v osslsigncode)
cat >"$work/bin/osslsigncode" <<WRAPPER
#!/bin/sh
printf '%s\n' "\$@" >>"$work/arguments"
exec "$real" "\$@"
WRAPPER
chmod +x "$work/bin/osslsigncode"
PATH="$work/bin:$PATH" DOVRELIN_SIGN_PFX="$work/sign.pfx" \
  DOVRELIN_SIGN_PASSWORD_FILE="$work/password" \
  scripts/sign-windows.sh "${copies[@]}" 2>/dev/null || fail "signing failed"
if grep -qF "$password" "$work/arguments"; then
  fail "the key's password was handed to osslsigncode as an argument"
fi

# --- every signature verifies; a changed file does not
for copy in "${copies[@]}"; do
  osslsigncode verify -CAfile "$work/cert.pem" -in "$copy" >"$work/verify" 2>&1 ||
    { cat "$work/verify" >&2; fail "the signature of $(basename "$copy") does not verify"; }
done
tampered="$work/tampered"
cp "${copies[0]}" "$tampered"
size=$(stat -c %s "$tampered")
printf '\x5a' | dd of="$tampered" bs=1 seek=$((size / 3)) conv=notrunc 2>/dev/null
if cmp -s "${copies[0]}" "$tampered"; then
  printf '\xa5' | dd of="$tampered" bs=1 seek=$((size / 3)) conv=notrunc 2>/dev/null
fi
if osslsigncode verify -CAfile "$work/cert.pem" -in "$tampered" >/dev/null 2>&1; then
  fail "a signed file changed by one byte still verifies"
fi
echo "check-signing: ${#copies[@]} files signed and verified" >&2
