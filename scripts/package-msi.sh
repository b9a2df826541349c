#!/usr/bin/env bash
# Builds the Windows Installer package of a Windows build and checks it:
#   bash scripts/package-msi.sh [BUILD_DIR]      (default build-windows)
#
# 1. installs the (already built) build into BUILD_DIR/msi-stage and signs
#    its programs and DLLs there (scripts/sign-windows.sh: only when
#    DOVRELIN_SIGN_PFX names a certificate, otherwise it says "unsigned");
# 2. compiles cmake/packaging/dovrelin.wxs with wixl (msitools) for the
#    build's processor into BUILD_DIR/dovrelin-VERSION-x64.msi or -x86.msi,
#    and signs the package the same way;
# 3. checks the documents (none of the Linux build's own; example hosts
#    with Windows paths) and the package: every staged file is in it, its summary names the
#    processor, its properties the version and the licence.
# The package is tried under Wine by scripts/check-msi.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-windows}
version=$(sed -n 's/^project(dovrelin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
fail() { echo "package-msi: $*" >&2; exit 1; }
command -v wixl >/dev/null || fail "wixl is not installed (Debian package wixl; scripts/setup-debian.sh --all)"

stage="$PWD/$build/msi-stage"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null
if [[ -d "$stage/x64" ]]; then
  arch=x64 code=64 program_files=ProgramFiles64Folder template='x64;1033'
elif [[ -d "$stage/x86" ]]; then
  arch=x86 code=86 program_files=ProgramFilesFolder template='Intel;1033'
else
  fail "$build installs no programs (no x64/ or x86/ in $stage)"
fi
mapfile -t binaries < <(find "$stage/$arch" -type f \( -name '*.exe' -o -name '*.dll' \) | sort)
bash scripts/sign-windows.sh "${binaries[@]}"

# --- the documents speak Windows: none of the Linux build's own, the
# Windows ones there, and example hosts that name Windows paths only
for document in store_format.md auth-sqlite.md dovrelin-auth-sqlite.8.html; do
  [[ ! -e "$stage/doc/$document" ]] || fail "$build installs $document, a document of the Linux build"
done
for document in windows.md auth-odbc.md examples/host.reg examples/ext-auth-host.reg; do
  [[ -f "$stage/doc/$document" ]] || fail "$build installs no doc/$document"
done
if linux=$(grep -HnE '(^|[" ])/(srv|usr|var|etc|home)/|mkdir -p' "$stage"/doc/examples/*.reg); then
  fail "an example host names a Linux path: $linux"
fi

msi="$build/dovrelin-$version-$arch.msi"
rm -f "$msi"
# wixl (msitools 0.101) takes file sources relative to the current
# directory only: an absolute one is not found.
wixl -a "$arch" -D Arch="$arch" -D ArchCode="$code" -D ProgramFilesDir="$program_files" \
  -D Version="$version" -D StageDir="$(realpath --relative-to=. "$stage")" -o "$msi" \
  cmake/packaging/dovrelin.wxs
# The system PATH entry: wixl knows no <Environment> element, so its
# Environment table row ("=-*": set on install, removed on uninstall, the
# system's variable; "[~];" appends) and the two standard actions that
# apply it are added to the package with msibuild (msitools).
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
printf '%s\t%s\t%s\t%s\n' Environment Name Value Component_ s72 l255 L255 s72 \
  > "$tables/Environment.idt"
printf 'Environment\tEnvironment\nPATH\t=-*PATH\t[~];[INSTALLDIR]\tSystemPath\n' \
  >> "$tables/Environment.idt"
(cd "$tables" && msibuild "$OLDPWD/$msi" -i Environment.idt \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)" \
  -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)")
bash scripts/sign-windows.sh "$msi"
echo "package-msi: $msi" >&2

# --- contents: the staged tree, file for file
listed=$(msiextract --list "$msi" | sed 's|\\|/|g')
while IFS= read -r file; do
  relative=${file#"$stage"/}
  case "$relative" in
    "$arch"/*) name=${relative#"$arch"/} ;;   # the programs sit in the top folder
    *) name=$relative ;;
  esac
  grep -qE "(^|/)Dovrelin/${name//./\\.}$" <<<"$listed" || fail "the package lacks $name"
done < <(find "$stage" -type f | sort)
summary=$(msiinfo suminfo "$msi")
grep -qF "Template: $template" <<<"$summary" || fail "the package's platform is not $template: $summary"
properties=$(msiinfo export "$msi" Property | tr -d '\r')
grep -qE $'^ARPCOMMENTS\t.*Apache-2\\.0' <<<"$properties" ||
  fail "the package's installed-program entry names no licence (ARPCOMMENTS)"
grep -qxF $'ProductVersion\t'"$version" <<<"$properties" ||
  fail "the package's ProductVersion is not $version"
grep -qF $'PATH\t=-*PATH\t[~];[INSTALLDIR]\tSystemPath' <<<"$(msiinfo export "$msi" Environment)" ||
  fail "the package does not append its folder to the system PATH"
echo "package-msi: all checks passed" >&2
