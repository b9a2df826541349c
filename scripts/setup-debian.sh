#!/usr/bin/env bash
# Installs what building and testing Dovrelin needs on Debian, with apt-get,
# and only what is missing.
#   scripts/setup-debian.sh          Linux build and tests
#   scripts/setup-debian.sh --all    also the Windows cross builds (64-bit
#                                    and 32-bit) and Wine
set -euo pipefail

packages=(cmake ninja-build g++ libsqlite3-dev libcrypt-dev libgtest-dev
          googletest python3)
# The manual-page linter, and what building and checking the Debian package
# needs (dpkg-shlibdeps, file, lintian).
packages+=(mandoc dpkg-dev file lintian)
# --- dovrelin-auth-odbc: ODBC and OpenSSL's libcrypto to build it; the
# SQLite and PostgreSQL ODBC drivers and a PostgreSQL server for its tests.
packages+=(unixodbc-dev libssl-dev libsqliteodbc odbc-postgresql postgresql)
# --- end dovrelin-auth-odbc
# The sanitizer build and the fuzz targets: clang with its runtimes
# (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer).
packages+=(clang libclang-rt-dev)
case "${1:-}" in
  # wine32:i386: the 32-bit loader (/usr/lib/wine/wine) that runs the
  # 32-bit build's message file check.
  --all) packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 wine32:i386) ;;
  "") ;;
  *) echo "usage: $0 [--all]" >&2; exit 2 ;;
esac

# The Windows installer packages and signing: wixl (compiles the .wxs) and
# msitools (reads the packages back), osslsigncode (Authenticode signing)
# and openssl (the test command's throwaway certificate).
if [[ "${1:-}" == --all ]]; then
  packages+=(wixl msitools osslsigncode openssl)
fi

missing=()
# dpkg-query, not dpkg -s: a package installed for two architectures (the
# ODBC drivers, for the 32-bit Windows tests too) is then no "ambiguous
# name", and each of its lines says whether it is installed.
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Abbrev}\n' "$package" 2>/dev/null | grep -q '^ii'; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup-debian: installing ${missing[*]}" >&2
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]}" == *":i386"* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -q >&2
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
