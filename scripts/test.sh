#!/usr/bin/env bash
# Builds and tests Dovrelin on both platforms:
#   1. Linux: Release build in build/ (shared with run.sh), unit tests and
#      scenarios with CTest; the Debian package, checked (build-deb/);
#   2. Windows: cross build with mingw-w64 (build-windows), unit tests and
#      scenarios under Wine with CTest; the ZIP, checked. The 32-bit
#      Windows build (build-windows32) comes first: compiled and linked
#      without the unit tests, with the checks of its programs' manifests
#      and version resources and of its event message file (FormatMessage
#      under Wine's 32-bit loader); its programs go into the same ZIP (x86/).
#      Then an MSI package per build (wixl), installed, used and removed
#      under Wine; the signing of programs, DLLs and packages checked with a
#      throwaway certificate. The packages are signed only when
#      DOVRELIN_SIGN_PFX names a certificate, and the summary says which.
#   3. Sanitizers: the Linux build again with clang, AddressSanitizer and
#      UndefinedBehaviorSanitizer (build-sanitize, -O1), unit tests and
#      scenarios with CTest, failing on any report; then each fuzz target
#      for a few seconds (scripts/fuzz.sh).
# Exits non-zero when a build or a test fails; every part always runs.
#   bash scripts/test.sh            all
#   bash scripts/test.sh linux      only the Linux part
#   bash scripts/test.sh windows    only the Windows part
#   bash scripts/test.sh sanitize   only the sanitizer and fuzz part
set -uo pipefail
cd "$(dirname "$0")/.."

which=${1:-all}
case "$which" in
  all|linux|windows|sanitize) ;;
  *) echo "usage: $0 [linux|windows|sanitize]" >&2; exit 2 ;;
esac

jobs=2
status=0
summary=()
wineprefix="$PWD/build-windows/wineprefix"

step() {  # step NAME COMMAND...: runs and times one step
  local name=$1 start end rc
  shift
  echo "=== $name" >&2
  start=$(date +%s)
  "$@"
  rc=$?
  end=$(date +%s)
  summary+=("$(printf '%-28s %4ss  %s' "$name" $((end - start)) \
    "$([[ $rc -eq 0 ]] && echo ok || echo "FAILED ($rc)")")")
  [[ $rc -ne 0 ]] && status=1
  return $rc
}

# --- dovrelin-auth-odbc: CTest starts and stops the PostgreSQL test server
# of each build (scripts/pg-test-server.sh); should ctest itself be cut
# short, the server is stopped here on the way out.
stop_test_databases() {
  local dir
  for dir in build/pgtest build-sanitize/pgtest build-windows/pgtest; do
    [[ -d "$dir" ]] && bash scripts/pg-test-server.sh "$dir" stop 2>/dev/null
  done
  return 0
}
# --- end dovrelin-auth-odbc

stop_wine() {
  # The persistent wineservers of the builds' prefixes, if they run.
  local prefix
  for prefix in "$wineprefix" "$PWD/build-windows32/wineprefix"; do
    if [[ -d "$prefix" ]]; then
      WINEPREFIX="$prefix" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
    fi
  done
}

setup_args=()
[[ $which == all || $which == windows ]] && setup_args=(--all)
step setup bash scripts/setup-debian.sh "${setup_args[@]}" || exit 1

trap stop_test_databases EXIT
trap "exit 130" INT TERM

if [[ $which == all || $which == linux ]]; then
  step "linux: configure" cmake -S . -B build -G Ninja \
      -DCMAKE_BUILD_TYPE=Release &&
    step "linux: build" cmake --build build -j$jobs &&
    step "linux: ctest" ctest --test-dir build --output-on-failure -j$jobs
  # --- Debian package: built in build-deb, contents checked, run unpacked,
  # lintian (scripts/package-deb.sh).
  step "linux: package (deb)" bash scripts/package-deb.sh build-deb
fi

# --- Sanitizers and fuzzing (Linux, clang) --------------------------------
# Any report of AddressSanitizer (leaks included) or UndefinedBehaviorSanitizer
# ends the program with an abort, which fails its test; the scenario runner
# sees it as a wrong exit status and unexpected standard error.
if [[ $which == all || $which == sanitize ]]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
  step "sanitize: configure" cmake -S . -B build-sanitize -G Ninja \
      -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DDOVRELIN_FUZZ=ON \
      -DDOVRELIN_BUILD_BENCH=OFF &&
    step "sanitize: build" cmake --build build-sanitize -j$jobs &&
    step "sanitize: ctest" ctest --test-dir build-sanitize \
      --output-on-failure -j$jobs &&
    step "sanitize: fuzz (5 s each)" bash scripts/fuzz.sh 5
  unset ASAN_OPTIONS UBSAN_OPTIONS
fi
# ---------------------------------------------------------------------------

if [[ $which == all || $which == windows ]]; then
  trap 'stop_wine; stop_test_databases' EXIT
  step "windows32: configure" cmake -S . -B build-windows32 -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake \
      -DCMAKE_BUILD_TYPE=Release -DDOVRELIN_BUILD_TESTS=OFF &&
    step "windows32: build" cmake --build build-windows32 -j$jobs &&
    step "windows32: file checks" ctest --test-dir build-windows32 --output-on-failure
  step "windows: configure" cmake -S . -B build-windows -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release \
      -DDOVRELIN_ZIP_EXTRA_BUILDS="$PWD/build-windows32" &&
    step "windows: build" cmake --build build-windows -j$jobs &&
    step "windows: ctest (Wine)" ctest --test-dir build-windows --output-on-failure
  # --- Windows ZIP: built in build-windows with the 32-bit build's programs,
  # contents checked, the unpacked dovrelin.exe run (scripts/package-zip.sh).
  step "windows: package (zip)" bash scripts/package-zip.sh build-windows
  # --- Windows Installer packages: one per build, compiled with wixl
  # (scripts/package-msi.sh), then installed, used through the PATH and
  # uninstalled under Wine in a prefix of their own (scripts/check-msi.sh).
  version=$(sed -n 's/^project(dovrelin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  msis=()
  step "windows32: package (msi)" bash scripts/package-msi.sh build-windows32 &&
    msis+=("build-windows32/dovrelin-$version-x86.msi")
  step "windows: package (msi)" bash scripts/package-msi.sh build-windows &&
    msis=("build-windows/dovrelin-$version-x64.msi" "${msis[@]}")
  [[ ${#msis[@]} -gt 0 ]] &&
    step "windows: msi under Wine" bash scripts/check-msi.sh build-windows/wineprefix-msi "${msis[@]}"
  # --- Signing: every program, DLL and package of both builds signed
  # (copies) with a throwaway certificate and verified
  # (scripts/check-signing.sh); the packages themselves are signed only
  # with a certificate of the caller's (DOVRELIN_SIGN_PFX).
  signed=()
  for file in build-windows/cli/dovrelin.exe build-windows/tools/dovrelin-reg.exe \
      build-windows/dovrelin-auth-odbc.dll build-windows/dovrelin-messages.dll \
      build-windows32/cli/dovrelin.exe build-windows32/tools/dovrelin-reg.exe \
      build-windows32/dovrelin-auth-odbc.dll build-windows32/dovrelin-messages.dll "${msis[@]}"; do
    [[ -f "$file" ]] && signed+=("$file")
  done
  [[ ${#signed[@]} -gt 0 ]] &&
    step "windows: signing check" bash scripts/check-signing.sh "${signed[@]}"
  if [[ -n "${DOVRELIN_SIGN_PFX:-}" ]]; then
    summary+=("$(printf '%-28s %s' "windows: packages" "signed with $DOVRELIN_SIGN_PFX")")
  else
    summary+=("$(printf '%-28s %s' "windows: packages" "UNSIGNED (no DOVRELIN_SIGN_PFX)")")
  fi
fi

echo >&2
printf '%s\n' "${summary[@]}" >&2
if [[ $status -eq 0 ]]; then echo "test.sh: all passed" >&2; else echo "test.sh: FAILED" >&2; fi
exit $status
