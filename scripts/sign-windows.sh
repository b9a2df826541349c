#!/usr/bin/env bash
# Signs Windows programs, DLLs and MSI packages (Authenticode, SHA-256) with
# osslsigncode, each file in place:
#   scripts/sign-windows.sh FILE...
#
# DOVRELIN_SIGN_PFX            the PKCS#12 file holding the certificate and
#                              its private key. Unset or empty: nothing is
#                              signed, and one line on standard error says
#                              so (status 0: an unsigned build is a build).
# DOVRELIN_SIGN_PASSWORD_FILE  a file whose first line is the key's
#                              password; never an argument, which every local
#                              user could read in the process list. Unset:
#                              the key has no password.
# DOVRELIN_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server, optional: a
#                              time-stamped signature stays valid after the
#                              certificate expires.
# Prints "sign-windows: signed FILE" on standard error for each file; exits
# non-zero when a file cannot be signed (the file is then left as it was).
set -euo pipefail

fail() { echo "sign-windows: $*" >&2; exit 1; }
[[ $# -ge 1 ]] || { echo "usage: $0 FILE..." >&2; exit 2; }

pfx=${DOVRELIN_SIGN_PFX:-}
if [[ -z "$pfx" ]]; then
  echo "sign-windows: unsigned: no certificate (DOVRELIN_SIGN_PFX is not set): $*" >&2
  exit 0
fi
[[ -r "$pfx" ]] || fail "cannot read the certificate $pfx"
command -v osslsigncode >/dev/null || fail "osslsigncode is not installed (scripts/setup-debian.sh --all)"

options=(-pkcs12 "$pfx" -h sha256 -n Dovrelin)
password_file=${DOVRELIN_SIGN_PASSWORD_FILE:-}
if [[ -n "$password_file" ]]; then
  [[ -r "$password_file" ]] || fail "cannot read the password file $password_file"
  options+=(-readpass "$password_file")
fi
if [[ -n "${DOVRELIN_SIGN_TIMESTAMP_URL:-}" ]]; then
  options+=(-ts "$DOVRELIN_SIGN_TIMESTAMP_URL")
fi

for file in "$@"; do
  [[ -f "$file" ]] || fail "no file $file"
  signed="$file.signing"
  rm -f "$signed"
  if ! osslsigncode sign "${options[@]}" -in "$file" -out "$signed" >/dev/null; then
    rm -f "$signed"
    fail "could not sign $file"
  fi
  mv -f "$signed" "$file"
  echo "sign-windows: signed $file" >&2
done
