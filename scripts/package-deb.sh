#!/usr/bin/env bash
# Builds the Debian packages and checks them:
#   bash scripts/package-deb.sh [BUILD_DIR]      (default build-deb)
#
# 1. configures a package build (prefix /usr, DOVRELIN_PACKAGE=ON, no tests,
#    the hardening flags of dpkg-buildflags) and runs cpack -G DEB, which
#    makes dovrelin, libdovrelin-auth-sqlite0, libdovrelin-auth-odbc0 and
#    libdovrelin-auth-dev;
# 2. checks each package's contents: programs, libraries, development
#    files, manual pages, documentation, computed dependencies;
# 3. runs the maintainer scripts of dovrelin against a temporary root: the
#    store's directory made (root, 0700), kept on remove, gone on purge;
# 4. unpacks the packages into a temporary root and runs the unpacked
#    programs from there: dovrelin --version, then the example host imported
#    with the unpacked dovrelin-reg, one add and one listing, and the
#    installed example of a library host, whose library must load;
# 5. runs lintian: any error or warning fails, and so does a missing
#    hardening feature (lintian's hardening-* tags).
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
version=$(sed -n 's/^project(dovrelin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() { echo "package-deb: $*" >&2; exit 1; }

# Debian's hardening flags (fortified functions, stack protector, full
# RELRO with immediate binding), as a package build applies them.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DDOVRELIN_PACKAGE=ON \
  -DDOVRELIN_BUILD_TESTS=OFF -DDOVRELIN_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_SHARED_LINKER_FLAGS="$LDFLAGS" \
  -DCMAKE_MODULE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$build" -j2 >/dev/null
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
arch=$(dpkg --print-architecture)
packages=(dovrelin libdovrelin-auth-sqlite0 libdovrelin-auth-odbc0 libdovrelin-auth-dev)
debs=()
for package in "${packages[@]}"; do
  deb="$build/${package}_${version}_$arch.deb"
  [[ -f "$deb" ]] || fail "no package ${package}_${version}_$arch.deb in $build"
  debs+=("$deb")
done
for deb in "$build"/*.deb; do
  [[ " ${debs[*]} " == *" $deb "* ]] || fail "unexpected package $deb"
done
echo "package-deb: ${debs[*]}" >&2

# --- contents: each file in its package, and in no other
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
lib="./usr/lib/$multiarch"
declare -A expected=(
  [dovrelin]="./usr/bin/dovrelin ./usr/bin/dovrelin-reg
    ./usr/share/man/man8/dovrelin.8.gz ./usr/share/man/man8/dovrelin-reg.8.gz
    ./usr/share/man/man8/dovrelin-auth-sqlite.8.gz
    ./usr/share/doc/dovrelin/guide.md ./usr/share/doc/dovrelin/README.md
    ./usr/share/doc/dovrelin/CHANGELOG.md ./usr/share/doc/dovrelin/copyright
    ./usr/share/doc/dovrelin/changelog.gz
    ./usr/share/doc/dovrelin/examples/host.reg
    ./usr/share/doc/dovrelin/examples/ext-auth-host.reg"
  [libdovrelin-auth-sqlite0]="$lib/libdovrelin-auth-sqlite.so.$version
    $lib/libdovrelin-auth-sqlite.so.0
    ./usr/share/doc/libdovrelin-auth-sqlite0/copyright"
  [libdovrelin-auth-odbc0]="$lib/libdovrelin-auth-odbc.so.$version
    $lib/libdovrelin-auth-odbc.so.0
    ./usr/share/doc/libdovrelin-auth-odbc0/copyright"
  [libdovrelin-auth-dev]="./usr/include/dovrelin/auth_plugin.h
    $lib/libdovrelin-auth-sqlite.so $lib/libdovrelin-auth-odbc.so
    ./usr/share/doc/libdovrelin-auth-dev/copyright"
)
declare -A contents
for i in "${!packages[@]}"; do
  contents[${packages[$i]}]=$(dpkg-deb -c "${debs[$i]}")
  if grep -vE ' root/root ' <<<"${contents[${packages[$i]}]}" | grep -q .; then
    fail "files not owned by root in ${packages[$i]}"
  fi
done
for package in "${packages[@]}"; do
  for path in ${expected[$package]}; do
    for other in "${packages[@]}"; do
      if grep -qE " ${path//./\\.}( -> .*)?$" <<<"${contents[$other]}"; then
        [[ $other == "$package" ]] || fail "$other holds $path, which belongs to $package"
      elif [[ $other == "$package" ]]; then
        fail "$package lacks $path"
      fi
    done
  done
done
grep -q ' \./var/' <<<"${contents[dovrelin]}" &&
  fail "dovrelin ships a directory below /var (its postinst makes it)"
depends=$(dpkg-deb -f "$build/dovrelin_${version}_$arch.deb" Depends)
for dependency in libc6 libsqlite3-0; do
  grep -q "$dependency" <<<"$depends" || fail "dovrelin's Depends lacks $dependency: $depends"
done
depends=$(dpkg-deb -f "$build/libdovrelin-auth-sqlite0_${version}_$arch.deb" Depends)
for dependency in libc6 libsqlite3-0 libcrypt1; do
  grep -q "$dependency" <<<"$depends" ||
    fail "libdovrelin-auth-sqlite0's Depends lacks $dependency: $depends"
done
depends=$(dpkg-deb -f "$build/libdovrelin-auth-odbc0_${version}_$arch.deb" Depends)
for dependency in libodbc2 libssl3; do
  grep -q "$dependency" <<<"$depends" ||
    fail "libdovrelin-auth-odbc0's Depends lacks $dependency: $depends"
done
depends=$(dpkg-deb -f "$build/libdovrelin-auth-dev_${version}_$arch.deb" Depends)
[[ "$depends" == *"libdovrelin-auth-sqlite0 (= $version)"*"libdovrelin-auth-odbc0 (= $version)"* ]] ||
  fail "libdovrelin-auth-dev's Depends: $depends"
for package in libdovrelin-auth-sqlite0 libdovrelin-auth-odbc0; do
  control=$(mktemp -d)
  dpkg-deb -e "$build/${package}_${version}_$arch.deb" "$control"
  shlibs=$(cat "$control/shlibs" 2>/dev/null || true)
  name=${package%0}
  [[ "$shlibs" == "$name 0 $package (>= $version)" ]] ||
    fail "$package's shlibs: '$shlibs'"
  [[ $(cat "$control/triggers" 2>/dev/null) == "activate-noawait ldconfig" ]] ||
    fail "$package has no ldconfig trigger"
  for script in preinst postinst prerm postrm; do
    [[ ! -e "$control/$script" ]] || fail "$package has a $script"
  done
  rm -rf "$control"
done

# --- the maintainer scripts of dovrelin: the store's directory
scripts=$(mktemp -d)
dpkg-deb -e "$build/dovrelin_${version}_$arch.deb" "$scripts/control"
(
  export DPKG_ROOT="$scripts/root"
  mkdir -p "$DPKG_ROOT/var/lib"
  sh "$scripts/control/postinst" configure
  [[ $(stat -c '%a %U' "$DPKG_ROOT/var/lib/dovrelin") == "700 $(id -un)" ]] ||
    fail "postinst made /var/lib/dovrelin with $(stat -c '%a %U' "$DPKG_ROOT/var/lib/dovrelin")"
  echo store >"$DPKG_ROOT/var/lib/dovrelin/registry.db"
  chmod 0750 "$DPKG_ROOT/var/lib/dovrelin"
  sh "$scripts/control/postinst" configure 0.0.9
  [[ $(stat -c '%a' "$DPKG_ROOT/var/lib/dovrelin") == 750 ]] ||
    fail "an upgrade's postinst changed the store directory's mode"
  sh "$scripts/control/postrm" remove
  [[ -f "$DPKG_ROOT/var/lib/dovrelin/registry.db" ]] || fail "remove deleted the store"
  sh "$scripts/control/postrm" purge
  [[ ! -e "$DPKG_ROOT/var/lib/dovrelin" ]] || fail "purge left /var/lib/dovrelin"
) || exit 1
rm -rf "$scripts"

# --- the unpacked programs
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
soname=$(readelf -d "$root/usr/lib/$multiarch/libdovrelin-auth-sqlite.so.$version" |
  sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ "$soname" == libdovrelin-auth-sqlite.so.0 ]] ||
  fail "the library's SONAME is '$soname', not libdovrelin-auth-sqlite.so.0"
export DOVRELIN_REGISTRY="$root/state/registry.db"
unset DOVRELIN_DEFAULT_PASSWORD
got=$("$root/usr/bin/dovrelin" --version)
[[ "$got" == "dovrelin $version" ]] || fail "dovrelin --version printed '$got'"
got=$("$root/usr/bin/dovrelin-reg" --version)
[[ "$got" == "dovrelin-reg $version" ]] || fail "dovrelin-reg --version printed '$got'"

mkdir -p "$root/srv/example/users"
sed "s|/srv/ftp|$root/srv|g" "$root/usr/share/doc/dovrelin/examples/host.reg" |
  "$root/usr/bin/dovrelin-reg" import - || fail "the example host does not import"
got=$("$root/usr/bin/dovrelin" -add alice -p 'Secret 1' -n "Alice Berg")
[[ "$got" == "OK: user alice added in ftp.example.com" ]] || fail "add printed '$got'"
[[ -d "$root/srv/example/users/alice" ]] || fail "the add made no user directory"
status=0
got=$("$root/usr/bin/dovrelin" -list) || status=$?
[[ "$got" == '-h ftp.example.com -u alice -n "Alice Berg" -x 0 -s 0 +chgpass +active' ]] ||
  fail "the listing printed '$got'"
[[ $status -eq 1 ]] || fail "the listing's exit status was $status, not 1"

# The installed example of a library host names the installed library,
# which must be the package's and must load.
library=$(sed -n 's/^"FtpExtAuthDLL"="\(.*\)"$/\1/p' \
  "$root/usr/share/doc/dovrelin/examples/ext-auth-host.reg")
[[ "$library" == "/usr/lib/$multiarch/libdovrelin-auth-sqlite.so.0" ]] ||
  fail "the example library host names '$library'"
mkdir -p "$root/srv/sales"
sed -e "s|\"$library\"|\"$root$library\"|" -e "s|/srv/ftp/sales|$root/srv/sales|" \
    -e "s|/var/lib/dovrelin/users.db|$root/state/users.db|" \
    "$root/usr/share/doc/dovrelin/examples/ext-auth-host.reg" |
  "$root/usr/bin/dovrelin-reg" import - || fail "the example library host does not import"
got=$("$root/usr/bin/dovrelin" -add anna -p 'S3cret pass' -h sales)
[[ "$got" == "OK: user anna added in sales" ]] ||
  fail "an add on the example library host printed '$got'"

# --- lintian: errors, warnings and missing hardening fail. A tag may be
# overridden only with its reason written beside it, in an override file
# the package installs (/usr/share/lintian/overrides/PACKAGE); there is none.
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup-debian.sh)"
report=$(lintian --info --display-info --tag-display-limit 0 "${debs[@]}" 2>&1 || true)
failing=$(grep -E '^(E|W): |^I: [^ ]+ hardening-' <<<"$report" || true)
if [[ -n "$failing" ]]; then
  echo "$failing" >&2
  fail "lintian reports the errors or warnings above"
fi
echo "package-deb: all checks passed" >&2
