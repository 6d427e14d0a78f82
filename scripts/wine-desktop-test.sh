#!/usr/bin/env bash
# kavelo-desktop.exe under Wine, which has no WebView2 runtime: --version
# prints what the Linux program prints; --selftest reports frontend,
# sleutelopslag and kern as passed and systeem as failed with the
# missing-runtime text, exit code 1, into a pipe and into a file alike; a
# window start ends with exit code 1 and the missing-runtime text on
# standard error (its message box cannot wait for a click here: the start
# runs without a display and within a time bound), and with the runtime
# recorded in the registry, with exit code 1 and the line that this build
# has no window yet. ctest runs this inside
# scripts/wine-test.sh's own Wine prefix.
#   scripts/wine-desktop-test.sh PROGRAM VERSION
set -euo pipefail
program=$1
version=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-wine-desktop.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "wine-desktop-test: $*" >&2; exit 1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY timeout 120 wine "$program" "$@"; }

out=$(run --version) || fail "--version ended with exit code $?"
[ "$out" = "Kavelo $version" ] || fail "--version printed '$out'"
# Byte for byte, as on Linux: one line ending in a bare line feed.
run --version >"$tmp/version.txt"
printf 'Kavelo %s\n' "$version" | cmp -s - "$tmp/version.txt" || fail "--version into a file: $(od -c "$tmp/version.txt" | head -3)"

check_report() {  # FILE
  local want
  for want in "Kavelo $version zelftest" "ok   frontend: " "ok   sleutelopslag: " "ok   kern: " \
    "FOUT systeem: de WebView2-runtime van Microsoft ontbreekt" "ZELFTEST MISLUKT"; do
    grep -qF -- "$want" "$1" || { cat "$1" >&2; fail "the self-test report lacks '$want'"; }
  done
}
rc=0
run --selftest | cat >"$tmp/pipe.txt" || true
run --selftest >"$tmp/file.txt" 2>"$tmp/file.err" || rc=$?
[ "$rc" = 1 ] || { cat "$tmp/file.txt" "$tmp/file.err" >&2; fail "--selftest ended with exit code $rc, not 1"; }
check_report "$tmp/pipe.txt"
check_report "$tmp/file.txt"

rc=0
run >"$tmp/window.out" 2>"$tmp/window.err" || rc=$?
[ "$rc" = 1 ] || { cat "$tmp/window.err" >&2; fail "a window start ended with exit code $rc, not 1"; }
for want in "Kavelo heeft de WebView2-runtime van Microsoft nodig, en die staat niet op deze computer." \
  "https://go.microsoft.com/fwlink/p/?LinkId=2124703" "Kavelo: de WebView2-runtime van Microsoft ontbreekt"; do
  grep -qF -- "$want" "$tmp/window.err" || { cat "$tmp/window.err" >&2; fail "a window start did not say '$want'"; }
done
# With the runtime recorded as its installer records it (for this user
# alone), a window start ends with the line that this build has no window.
# ctest keeps platform_test, which wants no runtime, from running meanwhile.
key='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
trap 'wine reg delete "$key" /f >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
wine reg add "$key" /v pv /t REG_SZ /d 120.0.2210.91 /f >/dev/null 2>&1 || fail "the runtime's key could not be written"
rc=0
run >"$tmp/window.out" 2>"$tmp/window.err" || rc=$?
[ "$rc" = 1 ] || { cat "$tmp/window.err" >&2; fail "a window start with the runtime ended with exit code $rc, not 1"; }
grep -qF "Kavelo: deze Windows-versie van Kavelo heeft nog geen venster" "$tmp/window.err" ||
  { cat "$tmp/window.err" >&2; fail "a window start with the runtime did not say that there is no window"; }
if grep -qF "WebView2-runtime" "$tmp/window.err"; then cat "$tmp/window.err" >&2; fail "the runtime was reported missing"; fi
echo "wine-desktop-test: ok"
