#!/usr/bin/env bash
# Tries the built package as installed: its tree unpacked into a temporary
# root, the program there prints its version and passes its self-test with
# the page read from that root's /usr/share/kavelo/page; a window start
# there reaches the installed window program, which finds the page and
# registers the launcher (scripts/launcher-test.sh); without that page the
# self-test names it. Runs inside scripts/with-desktop.sh (a keyring).
#   scripts/package-test.sh PACKAGE.deb
set -euo pipefail
deb=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-installed.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
exe=$root/usr/bin/kavelo-desktop
fail() { echo "package-test: $*" >&2; exit 1; }

version=$(dpkg-deb -f "$deb" Version)
[ "$("$exe" --version)" = "Kavelo $version" ] || fail "--version does not print 'Kavelo $version'"

out=$("$exe" --selftest) || { printf '%s\n' "$out" >&2; fail "the self-test of the installed tree failed"; }
grep -q '^ok   frontend: ' <<<"$out" || fail "no frontend check: $out"
grep -q '^ZELFTEST GESLAAGD$' <<<"$out" || fail "$out"

"$(dirname "$0")/launcher-test.sh" "$exe" "$root/usr/libexec/kavelo-desktop/kavelo-desktop-window" >/dev/null ||
  fail "a window start of the installed tree failed"

# The page comes from the install prefix, not from inside the program.
rm "$root/usr/share/kavelo/page/index.html"
if out=$("$exe" --selftest); then fail "the self-test passed without the installed page"; fi
grep -q '^FOUT frontend: frontend: niet gebouwd (index.html ontbreekt; installeer het pakket kavelo-desktop opnieuw)$' <<<"$out" ||
  fail "the missing page is not named: $out"
echo "package-test: ok ($(basename "$deb"))"
