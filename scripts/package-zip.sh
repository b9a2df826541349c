#!/usr/bin/env bash
# Builds the ZIP of a Windows build and checks it:
#   bash scripts/package-zip.sh [BUILD_DIR]      (default build-windows)
#
# Runs cpack in the (already built) Windows build directory, checks that the
# ZIP holds the programs and the documents, unpacks it and runs the unpacked
# dovrelin.exe --version under Wine (with the build's Wine prefix).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
version=$(sed -n 's/^project(dovrelin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
fail() { echo "package-zip: $*" >&2; exit 1; }

rm -f "$build"/dovrelin-*-windows.zip
(cd "$build" && cpack -G ZIP >/dev/null)
zip="$build/dovrelin-$version-windows.zip"
[[ -f "$zip" ]] || fail "no $zip"
echo "package-zip: $zip" >&2

names=$(python3 -m zipfile -l "$zip" | awk 'NR > 1 {print $1}')
top="dovrelin-$version-windows"
expected=(x64/dovrelin.exe x64/dovrelin-reg.exe x64/dovrelin-messages.dll doc/LICENSE
  doc/guide.md doc/README.md doc/windows.md doc/auth-odbc.md
  doc/CHANGELOG.md doc/dovrelin.8.html doc/dovrelin-reg.8.html
  doc/examples/host.reg)
# The 32-bit build's programs, when the ZIP takes them.
if grep -q '^DOVRELIN_ZIP_EXTRA_BUILDS:[A-Z]*=.' "$build/CMakeCache.txt"; then
  expected+=(x86/dovrelin.exe x86/dovrelin-reg.exe x86/dovrelin-messages.dll)
fi
for name in "${expected[@]}"; do
  grep -qxF "$top/$name" <<<"$names" || fail "the ZIP lacks $top/$name"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
python3 -m zipfile -e "$zip" "$root"
got=$(WINEPREFIX="$PWD/$build/wineprefix" scripts/wine-run.sh \
  "$root/$top/x64/dovrelin.exe" --version | tr -d '\r')
[[ "$got" == "dovrelin $version" ]] || fail "the unpacked dovrelin.exe --version printed '$got'"
echo "package-zip: all checks passed" >&2
