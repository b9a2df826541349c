#!/usr/bin/env bash
# Installs and uninstalls Windows Installer packages under Wine, as an
# administrator would, and checks what each leaves:
#   bash scripts/check-msi.sh PREFIX_DIR PACKAGE.msi...
#
# PREFIX_DIR is made afresh as a Wine prefix of its own (and removed at the
# end), so that nothing of another test is taken for the package's. For
# each package, one after the other:
#   1. msiexec /i PACKAGE /qn: the programs, the documents (HTML manual
#      pages among them) and the licence in Program Files\Dovrelin (Program
#      Files (x86) for the 32-bit package), that folder on the system PATH,
#      the event log source key registered with the installed
#      dovrelin-messages.dll as its message file, an entry in the installed
#      programs;
#   2. through cmd /c, with the PATH the installer left (Wine builds each
#      new process's PATH from the registry): dovrelin --version, then a
#      real change: dovrelin-reg imports a host, dovrelin adds a user to it
#      and lists it;
#   3. msiexec /x PACKAGE /qn: no file of the package left anywhere on drive
#      C:, the PATH as it was, no event log source key, no entry in the
#      installed programs, no cached package, and nothing in the registry
#      (HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER as regedit exports them)
#      that names the package, its product code or its upgrade code; the
#      host and its user, the administrator's data, still there.
# Wine programs are run directly and their outputs checked here.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "check-msi: $*" >&2; exit 1; }
[[ $# -ge 2 ]] || { echo "usage: $0 PREFIX_DIR PACKAGE.msi..." >&2; exit 2; }
prefix=$(realpath -m "$1")
shift
version=$(sed -n 's/^project(dovrelin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
WINE=${DOVRELIN_WINE:-/usr/lib/wine/wine64}
WINESERVER=${DOVRELIN_WINESERVER:-/usr/lib/wine/wineserver64}
export WINEPREFIX="$prefix" WINEDEBUG=-all

rm -rf "$prefix" "$prefix.lock"
trap '"$WINESERVER" -k 2>/dev/null || true; rm -rf "$prefix" "$prefix.lock"' EXIT
scripts/wine-run.sh cmd /c ver >/dev/null   # makes the prefix, starts its server

windows_path() { printf 'Z:%s' "${1//\//\\}"; }
# wine_out FILE PROGRAM ARGS...: runs a Wine program, its output without
# carriage returns in FILE; the program's exit status.
wine_out() {
  local file=$1 status=0
  shift
  "$WINE" "$@" >"$file.raw" 2>"$file.err" || status=$?
  tr -d '\r' <"$file.raw" >"$file"
  return $status
}
work="$prefix/drive_c/msi-check"   # named so that it never names the package
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
event_source='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\dovrelin'
uninstall_keys=('HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
  'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall')
system_path_value() {
  wine_out "$work/path" reg query "$environment" /v PATH >/dev/null ||
    fail "cannot read the system PATH"
  sed -n 's/^ *PATH *REG_[A-Z_]* *//p' "$work/path"
}
# The system PATH's entries, one a line. Wine's installer, removing the
# entry it appended, leaves its separator behind (an empty entry, which
# then makes Wine's cmd find nothing on the PATH): empty entries are not
# counted, and the value is put back as it was before the next package.
system_path() { system_path_value | tr ';' '\n' | sed '/^$/d'; }
installed_entries() {  # the installed programs' entries that name Dovrelin
  local key
  for key in "${uninstall_keys[@]}"; do
    wine_out "$work/entries" reg query "$key" /s >/dev/null 2>&1 || continue
    grep -i 'DisplayName.*Dovrelin' "$work/entries" || true
  done
}
package_files() {  # files of the package anywhere on drive C:, but our own
  find "$prefix/drive_c" -path "$work" -prune -o -type f \( -iname 'dovrelin*.exe' \
    -o -iname 'dovrelin*.dll' -o -iname 'dovrelin*.html' -o -name 'auth_plugin.h' \
    -o -name 'guide.md' -o -name 'ext-auth-host.reg' \) -print
}
# The registry's text (HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER) as regedit
# exports it.
registry_text() {
  local root
  for root in HKEY_LOCAL_MACHINE HKEY_CURRENT_USER; do
    wine_out "$work/export.out" regedit /E 'C:\msi-check\export.reg' "$root" >/dev/null ||
      fail "regedit cannot export $root"
    iconv -f UTF-16LE -t UTF-8 "$work/export.reg" | tr -d '\r'
  done
}
# A GUID as the installer writes it in key names: each group's hexadecimal
# digits reversed, the last two groups byte by byte.
packed_guid() {
  python3 -c 'import sys
g = sys.argv[1].strip("{}").replace("-", "")
parts = [g[0:8][::-1], g[8:12][::-1], g[12:16][::-1]]
parts += [g[i:i + 2][::-1] for i in range(16, 32, 2)]
print("".join(parts))' "$1"
}
cached_packages() { find "$prefix/drive_c/windows/Installer" -maxdepth 1 -iname '*.msi' 2>/dev/null | sort || true; }

mkdir -p "$work"
for msi in "$@"; do
  [[ -f "$msi" ]] || fail "no package $msi"
  name=$(basename "$msi")
  case "$name" in
    *-x64.msi) folder='Program Files' ;;
    *-x86.msi) folder='Program Files (x86)' ;;
    *) fail "$name: not a -x64.msi or -x86.msi package" ;;
  esac
  echo "check-msi: $name" >&2
  dir="$prefix/drive_c/$folder/Dovrelin"
  windows_dir="C:\\$folder\\Dovrelin"
  properties=$(msiinfo export "$msi" Property | tr -d '\r')
  product_code=$(sed -n 's/^ProductCode\t//p' <<<"$properties")
  upgrade_code=$(sed -n 's/^UpgradeCode\t//p' <<<"$properties")
  [[ -n "$product_code" && -n "$upgrade_code" ]] || fail "$name has no product or upgrade code"
  path_before=$(system_path)
  path_value_before=$(system_path_value)
  cached_before=$(cached_packages)
  [[ -z "$(package_files)" ]] || fail "files of a package before installing $name"

  # --- install
  wine_out "$work/install" msiexec /i "$(windows_path "$(realpath "$msi")")" /qn ||
    fail "msiexec /i $name failed: $(cat "$work/install" "$work/install.err")"
  for file in dovrelin.exe dovrelin-reg.exe dovrelin-auth-odbc.dll dovrelin-messages.dll doc/guide.md \
      doc/dovrelin.8.html doc/dovrelin-reg.8.html doc/LICENSE doc/examples/host.reg \
      include/dovrelin/auth_plugin.h; do
    [[ -f "$dir/$file" ]] || fail "$name installed no $folder\\Dovrelin\\$file"
  done
  path_after=$(system_path)
  grep -qixF -e "$windows_dir" -e "$windows_dir\\" <<<"$path_after" ||
    fail "$name did not put $windows_dir on the system PATH: $(tr '\n' ';' <<<"$path_after")"
  wine_out "$work/source" reg query "$event_source" /v TypesSupported >/dev/null ||
    fail "$name registered no event log source ($event_source)"
  grep -q 'REG_DWORD *0x7' "$work/source" || fail "the event source's TypesSupported: $(cat "$work/source")"
  wine_out "$work/source" reg query "$event_source" /v EventMessageFile >/dev/null ||
    fail "$name registered no message file for the event source"
  message_file=$(sed -n 's/^ *EventMessageFile *REG_[A-Z_]* *//p' "$work/source")
  [[ "${message_file,,}" == "${windows_dir,,}\dovrelin-messages.dll" ]] ||
    fail "the event source's message file is '$message_file'"
  [[ -n "$(installed_entries)" ]] || fail "$name made no entry in the installed programs"

  # --- the programs on the PATH, through cmd
  wine_out "$work/version" cmd /c "dovrelin --version" ||
    fail "cmd /c dovrelin --version failed: $(cat "$work/version" "$work/version.err")"
  [[ $(cat "$work/version") == "dovrelin $version" ]] ||
    fail "cmd /c dovrelin --version printed '$(cat "$work/version")' $(cat "$work/version.err")"
  host="msi-check-${name##*-}"
  host=${host%.msi}
  mkdir -p "$work/ftp/$host/users"
  printf '%s\r\n' 'REGEDIT4' '' \
    "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\$host]" \
    "\"FtpTopDirectory\"=\"C:\\\\msi-check\\\\ftp\\\\$host\"" \
    '"FtpFlags"=dword:00000000' '' \
    "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\Kestrix\\Domains\\$host\\Users]" >"$work/host.reg"
  wine_out "$work/import" cmd /c 'dovrelin-reg import C:\msi-check\host.reg' ||
    fail "dovrelin-reg import failed: $(cat "$work/import" "$work/import.err")"
  wine_out "$work/add" cmd /c "dovrelin -add alice -p Secret1 -n Alice -h $host" ||
    fail "dovrelin -add failed: $(cat "$work/add" "$work/add.err")"
  [[ $(cat "$work/add") == "OK: user alice added in $host" ]] ||
    fail "dovrelin -add printed '$(cat "$work/add")'"
  status=0
  wine_out "$work/list" cmd /c "dovrelin -list -h $host" || status=$?
  [[ $(cat "$work/list") == "-h $host -u alice -n \"Alice\" -x 0 -s 0 +chgpass +active" && $status -eq 1 ]] ||
    fail "dovrelin -list printed '$(cat "$work/list")' with status $status"

  # --- uninstall
  wine_out "$work/uninstall" msiexec /x "$(windows_path "$(realpath "$msi")")" /qn ||
    fail "msiexec /x $name failed: $(cat "$work/uninstall" "$work/uninstall.err")"
  left=$(package_files)
  [[ -z "$left" ]] || fail "files left after uninstalling $name: $left"
  [[ ! -e "$dir" ]] || fail "$folder\\Dovrelin left after uninstalling $name"
  [[ $(system_path) == "$path_before" ]] ||
    fail "the system PATH after uninstalling $name: $(system_path | tr '\n' ';') (before: $(tr '\n' ';' <<<"$path_before"))"
  wine_out "$work/restore" reg add "$environment" /v PATH /t REG_EXPAND_SZ \
    /d "$path_value_before" /f >/dev/null || fail "cannot restore the system PATH: $(cat "$work/restore" "$work/restore.err")"
  if wine_out "$work/source" reg query "$event_source" >/dev/null 2>&1; then
    fail "the event log source key is left after uninstalling $name"
  fi
  left=$(installed_entries)
  [[ -z "$left" ]] || fail "installed-program entries left after uninstalling $name: $left"
  [[ $(cached_packages) == "$cached_before" ]] || fail "a cached package is left after uninstalling $name"
  # Nothing in the registry names the package, its product or upgrade code.
  registry_text >"$work/registry.txt"
  for word in Dovrelin "${product_code//[\{\}]/}" "${upgrade_code//[\{\}]/}" \
      "$(packed_guid "$product_code")" "$(packed_guid "$upgrade_code")"; do
    if grep -qiF "$word" "$work/registry.txt"; then
      fail "the registry still names $word after uninstalling $name: $(grep -iF "$word" "$work/registry.txt" | head -3)"
    fi
  done
  kept=0
  for key in "HKLM\\Software\\Orvane\\Kestrix\\Domains\\$host\\Users\\alice" \
      "HKLM\\Software\\Wow6432Node\\Orvane\\Kestrix\\Domains\\$host\\Users\\alice"; do
    wine_out "$work/kept" reg query "$key" >/dev/null 2>&1 && kept=1
  done
  [[ $kept -eq 1 ]] || fail "uninstalling $name removed the administrator's host $host"
  echo "check-msi: $name installed, used through PATH and removed" >&2
done
