#!/usr/bin/env bash
# Builds the Debian package and checks it:
#   bash scripts/package-deb.sh [BUILD_DIR]      (default build-deb)
#
# 1. configures a package build (prefix /usr, DOVRELIN_PACKAGE=ON, no tests)
#    and runs cpack -G DEB;
# 2. checks the package's contents: programs, library, manual pages,
#    documentation, the store's directory (root, 0700), computed
#    dependencies;
# 3. unpacks it into a temporary root and runs the unpacked programs from
#    there: dovrelin --version, then the example host imported with the
#    unpacked dovrelin-reg, one add and one listing;
# 4. runs lintian when it is installed; any error (E:) fails.
# Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
version=$(sed -n 's/^project(dovrelin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

fail() { echo "package-deb: $*" >&2; exit 1; }

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DDOVRELIN_PACKAGE=ON \
  -DDOVRELIN_BUILD_TESTS=OFF -DDOVRELIN_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
rm -f "$build"/dovrelin_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/dovrelin_"$version"_*.deb 2>/dev/null | head -1)
[[ -n "$deb" ]] || fail "no package dovrelin_${version}_*.deb in $build"
echo "package-deb: $deb" >&2

# --- contents
contents=$(dpkg-deb -c "$deb")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
for path in ./usr/bin/dovrelin ./usr/bin/dovrelin-reg \
    "./usr/lib/$multiarch/libdovrelin-auth-sqlite.so.$version" \
    "./usr/lib/$multiarch/libdovrelin-auth-sqlite.so.0 -> " \
    ./usr/include/dovrelin/auth_plugin.h \
    ./usr/share/man/man8/dovrelin.8.gz ./usr/share/man/man8/dovrelin-reg.8.gz \
    ./usr/share/man/man8/dovrelin-auth-sqlite.8.gz \
    ./usr/share/doc/dovrelin/guide.md ./usr/share/doc/dovrelin/README.md \
    ./usr/share/doc/dovrelin/CHANGELOG.md ./usr/share/doc/dovrelin/copyright \
    ./usr/share/doc/dovrelin/changelog.gz \
    ./usr/share/doc/dovrelin/examples/host.reg; do
  grep -qF " $path" <<<"$contents" || fail "the package lacks $path"
done
grep -qE '^drwx------ root/root +0 .* \./var/lib/dovrelin/$' <<<"$contents" ||
  fail "/var/lib/dovrelin is not root's with mode 0700"
if grep -vE ' root/root ' <<<"$contents" | grep -q .; then
  fail "files not owned by root in the package"
fi
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libc6 libsqlite3-0 libcrypt1; do
  grep -q "$dependency" <<<"$depends" || fail "Depends lacks $dependency: $depends"
done

# --- the unpacked programs
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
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

# --- lintian
if command -v lintian >/dev/null; then
  report=$(lintian --tag-display-limit 0 "$deb" 2>/dev/null || true)
  [[ -n "$report" ]] && echo "$report" >&2
  if grep -q '^E: ' <<<"$report"; then fail "lintian reports errors"; fi
else
  echo "package-deb: lintian is not installed; not run" >&2
fi
echo "package-deb: all checks passed" >&2
