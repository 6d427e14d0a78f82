#!/usr/bin/env bash
# A fresh-machine check of the package, outside CI: a minimal Debian 12 root
# made with debootstrap from the machine's own Debian mirror, the package
# installed there with `apt-get install ./kavelo-desktop_*.deb` (which pulls
# its dependencies), and `kavelo-desktop --selftest` run inside it under a
# private session bus with gnome-keyring. Needs root (chroot) and debootstrap.
#   scripts/package-check.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
mirror=${KAVELO_DEBIAN_MIRROR:-$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)}
mirror=${mirror:-$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)}
[ -n "$mirror" ] || { echo "package-check: no Debian mirror found; set KAVELO_DEBIAN_MIRROR" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "package-check: debootstrap is missing (apt-get install debootstrap)" >&2; exit 1; }
log() { printf '== %s\n' "$*" >&2; }

root=$(mktemp -d "${TMPDIR:-/var/tmp}/kavelo-bookworm.XXXXXX")
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

log "debootstrap bookworm from $mirror into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
rm -f "$root.debootstrap.log"
for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
name=$(basename "$deb")

log "apt-get install ./$name"
chroot "$root" env DEBIAN_FRONTEND=noninteractive bash -c \
  "apt-get update -qq && apt-get install -y -qq ./tmp/$name dbus gnome-keyring libglib2.0-bin >/tmp/install.log 2>&1 || { tail -n 30 /tmp/install.log; exit 1; }"

log "kavelo-desktop --selftest in the fresh root"
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root bash -c '
  set -e
  mkdir -p /run/user/0 && chmod 700 /run/user/0
  export XDG_RUNTIME_DIR=/run/user/0
  kavelo-desktop --version
  dbus-run-session -- bash -c "
    printf kavelo-check-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    gdbus wait --session --timeout 5 org.freedesktop.secrets 2>/dev/null || sleep 2
    kavelo-desktop --selftest
  "'
