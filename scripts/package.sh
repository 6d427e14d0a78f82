#!/usr/bin/env bash
# Builds the Debian package kavelo-desktop_<version>_<arch>.deb in out/package/:
# a release build (RelWithDebInfo, as ./dev demo builds; stripped when
# installed) made for installing (the page read from the prefix; the
# launcher in /usr/bin, the window program it starts in
# /usr/libexec/kavelo-desktop), the
# tree `cmake --install` puts below /usr, Depends computed by dpkg-shlibdeps,
# and the package checked with lintian, desktop-file-validate and
# appstreamcli. Prints the package's path on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}
BUILD=${KAVELO_PACKAGE_BUILD:-build-package}
OUT=$ROOT/out/package
log() { printf '== %s\n' "$*" >&2; }

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DKAVELO_SANITIZE=OFF -DKAVELO_DEV_BUILD=OFF -DKAVELO_PAGE_DIR=../share/kavelo/page >/dev/null
fi
log "building the installable program ($BUILD)"
cmake --build "$BUILD" -j "$JOBS" --target kavelo-desktop kavelo_icons

version=$(sed -n 's/^KAVELO_VERSION:STRING=//p' "$BUILD/CMakeCache.txt")
arch=$(dpkg --print-architecture)
work=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/root
DESTDIR=$stage cmake --install "$BUILD" --strip >/dev/null

# Debian wants the changelog and the manual page compressed, reproducibly.
doc=$stage/usr/share/doc/kavelo-desktop
sed "s/@VERSION@/$version/" packaging/changelog | gzip -9n >"$doc/changelog.gz"
gzip -9n "$stage/usr/share/man/man1/kavelo-desktop.1"
# Directories 0755, files 0644, the programs 0755, whatever the umask was.
programs=("$stage/usr/bin/kavelo-desktop" "$stage/usr/libexec/kavelo-desktop/kavelo-desktop-window")
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "${programs[@]}"

# dpkg-shlibdeps reads the package's name from a control file of a source
# tree; a minimal one in the work folder is enough.
mkdir -p "$work/src/debian"
printf 'Source: kavelo-desktop\n\nPackage: kavelo-desktop\nArchitecture: any\n' >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "${programs[@]/#/-e}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

mkdir -p "$stage/DEBIAN"
installed_size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<CONTROL
Package: kavelo-desktop
Version: $version
Architecture: $arch
Maintainer: Morvani <support@morvani.cloud>
Installed-Size: $installed_size
Depends: $depends, gnome-keyring | secrets-service
Recommends: python3-nautilus
Section: net
Priority: optional
Homepage: https://kavelo.morvani.cloud/
Description: send files encrypted to one recipient
 Kavelo encrypts files on this computer, in chunks of 4 MiB with
 AES-256-GCM and one key per file, and uploads them through a resumable
 queue straight to storage. The key reaches the recipient only in the
 fragment of the share link. The window shows a Dutch interface; files are
 offered from the file manager with "Veilig delen met Kavelo".
CONTROL
(cd "$stage" && find usr -type f -printf '%P\n' | sort | sed 's|^|usr/|' | xargs md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

mkdir -p "$OUT"
deb=$OUT/kavelo-desktop_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

log "checking the package"
desktop-file-validate "$stage/usr/share/applications/cloud.morvani.kavelo.desktop"
appstreamcli validate --no-net --pedantic "$stage/usr/share/metainfo/cloud.morvani.kavelo.metainfo.xml" >/dev/null
lintian --fail-on error,warning --suppress-tags-from-file packaging/lintian-suppressed "$deb"
echo "$deb"
