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
set -euo pipefail

WINE=${DOVRELIN_WINE:-/usr/lib/wine/wine64}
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

exec "$WINE" "$@"
