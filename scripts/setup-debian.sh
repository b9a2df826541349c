#!/usr/bin/env bash
# Installs what building and testing Dovrelin needs on Debian, with apt-get,
# and only what is missing.
#   scripts/setup-debian.sh          Linux build and tests
#   scripts/setup-debian.sh --all    also the Windows cross builds (64-bit
#                                    and 32-bit) and Wine for both, with the
#                                    i386 architecture added for wine32 and
#                                    the i386 ODBC packages the 32-bit
#                                    build's tests go through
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
  --all)
    packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64)
    # The 32-bit Windows build's tests: Debian's 32-bit Wine (its loader is
    # /usr/lib/wine/wine) and, for the ODBC library's tests, the i386 driver
    # manager and drivers that Wine's 32-bit odbc32 hands the calls to.
    packages+=(wine32:i386 libodbc2:i386 libsqliteodbc:i386 odbc-postgresql:i386)
    ;;
  "") ;;
  *) echo "usage: $0 [--all]" >&2; exit 2 ;;
esac

# The Windows installer packages and signing: wixl (compiles the .wxs) and
# msitools (reads the packages back), osslsigncode (Authenticode signing)
# and openssl (the test command's throwaway certificate).
if [[ "${1:-}" == --all ]]; then
  packages+=(wixl msitools osslsigncode openssl)
fi
# A name without an architecture means the machine's own (or "all"); one
# with it (wine32:i386) exactly that architecture. Where a package is
# installed for several architectures, "dpkg -s NAME" refuses the name as
# ambiguous, so each installed architecture is asked for.
native=$(dpkg --print-architecture)
installed() {  # installed NAME[:ARCH]
  local name=${1%%:*} want=${1#*:}
  [[ "$want" == "$1" ]] && want=$native
  dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
    grep -Eq "^install ok installed ($want|all)\$"
}

missing=()
# dpkg-query, not dpkg -s: a package installed for two architectures (the
# ODBC drivers, for the 32-bit Windows tests too) is then no "ambiguous
# name", and each of its lines says whether it is installed.
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "setup-debian: installing ${missing[*]}" >&2
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Packages of another architecture (name:i386) need it added once.
for package in "${missing[@]}"; do
  arch=${package#*:}
  [[ "$arch" == "$package" ]] && continue
  if [[ "$arch" != "$(dpkg --print-architecture)" ]] &&
     ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "setup-debian: adding the architecture $arch" >&2
    "${sudo[@]}" dpkg --add-architecture "$arch"
  fi
done
"${sudo[@]}" apt-get update -q >&2
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
