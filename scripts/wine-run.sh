#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine:
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#
# WINEPREFIX: taken from the environment when set; otherwise "wineprefix" in
# the build directory that holds PROGRAM (the nearest directory above it with
# a CMakeCache.txt), or a per-user directory under /tmp.
# The prefix is created once (wineboot, under a lock, so parallel callers
# wait for the first), and one persistent wineserver is kept running for it;
# stop it with: WINEPREFIX=... /usr/lib/wine/wineserver64 -k
#
# A 32-bit program (PE machine 0x014c) is started with the 32-bit loader
# directly (Debian's wine32: /usr/lib/wine/wine); through wine64 every start
# takes about twice as long. Prefixes are always 64-bit ones (made by
# wine64), as on the 64-bit Windows where both builds run: the 32-bit
# programs see the 32-bit registry view there.
set -euo pipefail

WINE=${DOVRELIN_WINE:-/usr/lib/wine/wine64}
WINE32=${DOVRELIN_WINE32:-/usr/lib/wine/wine}
WINESERVER=${DOVRELIN_WINESERVER:-/usr/lib/wine/wineserver64}

if [[ $# -lt 1 ]]; then
  echo "usage: $0 PROGRAM.exe [ARGS...]" >&2
  exit 2
fi

if [[ -z "${WINEPREFIX:-}" ]]; then
  dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd || true)
  while [[ -n "$dir" && "$dir" != "/" && ! -f "$dir/CMakeCache.txt" ]]; do
    dir=$(dirname "$dir")
  done
  if [[ -n "$dir" && -f "$dir/CMakeCache.txt" ]]; then
    WINEPREFIX="$dir/wineprefix"
  else
    WINEPREFIX="${TMPDIR:-/tmp}/dovrelin-wineprefix-$(id -u)"
  fi
fi
export WINEPREFIX
export WINEDEBUG=-all
# No Mono/Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

ready="$WINEPREFIX/.dovrelin-ready"
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [[ ! -f "$ready" ]]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
  # Let that server end on its own, which writes the new registry to disk;
  # the persistent one is started below.
  "$WINESERVER" -w </dev/null >/dev/null 2>&1 9>&- || true
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "wine-run: could not create the Wine prefix $WINEPREFIX" >&2
    exit 1
  fi
  touch "$ready"
fi
# "wineserver -p" ends at once with status 2 when a server for this prefix
# is running. A new one gets its session started here (services and
# devices): the first program of a session starts those background
# processes, and they would keep the caller's output pipes open.
if "$WINESERVER" -p </dev/null >/dev/null 2>&1 9>&-; then
  "$WINE" wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi
exec 9>&-

# The PE header's machine field: at the offset that the DOS header's
# e_lfanew (0x3c) gives, after the "PE\0\0" signature. A file that is no
# Windows program is refused: Wine would start a Linux program detached
# and answer 0 at once, whatever the program does.
loader=$WINE
program=$1
if [[ ! -f "$program" && "$program" != */* ]]; then
  program=$(command -v -- "$program" || true)  # a Linux program by name
fi
if [[ -n "$program" && -f "$program" ]]; then
  if [[ "$(head -c2 "$program")" != MZ ]]; then
    echo "wine-run: $1 is not a Windows program; run it directly" >&2
    exit 126
  fi
  pe=$(od -An -tu4 -j60 -N4 "$program" 2>/dev/null | tr -d ' ' || true)
  if [[ "$pe" =~ ^[0-9]+$ ]]; then
    machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$program" 2>/dev/null | tr -d ' ' || true)
    [[ "$machine" == 014c ]] && loader=$WINE32
  fi
fi
exec "$loader" "$@"
