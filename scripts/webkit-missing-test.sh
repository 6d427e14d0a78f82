#!/usr/bin/env bash
# The program meeting a missing WebKitGTK runtime (a development build
# pointed at a library name that does not exist, through the check the
# program always makes): without a display the Dutch message on standard
# error and exit code 1; with one, also a dialog titled "Kavelo" that stays
# until it is closed; the self-test marks "systeem" as failed.
#   scripts/webkit-missing-test.sh PROGRAM   (inside scripts/with-desktop.sh)
set -euo pipefail
program=$1
export KAVELO_TEST_WEBKIT_LIBRARY=libwebkit2gtk-missing-for-test.so.0
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-nowebkit.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "webkit-missing: $*" >&2; exit 1; }
want='Kavelo heeft de WebKitGTK-runtime nodig, en die staat niet op deze computer.'

status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>"$tmp/err" >/dev/null || status=$?
[ "$status" = 1 ] || fail "exit code $status without a display"
grep -qF "$want" "$tmp/err" || fail "no Dutch message: $(cat "$tmp/err")"
grep -qF 'Kavelo: de WebKitGTK-runtime ontbreekt' "$tmp/err" || fail "no error line: $(cat "$tmp/err")"

status=0
out=$("$program" --selftest) || status=$?
[ "$status" = 1 ] || fail "the self-test passed without the runtime"
grep -qx 'FOUT systeem: de WebKitGTK-runtime ontbreekt' <<<"$out" || fail "self-test: $out"

if [ -n "${DISPLAY:-}" ]; then
  "$program" 2>"$tmp/err2" >/dev/null &
  pid=$!
  win=
  for _ in $(seq 100); do
    win=$(xdotool search --all --onlyvisible --pid "$pid" --name "^Kavelo\$" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
    sleep 0.1
  done
  [ -n "$win" ] || { kill "$pid"; fail "no dialog"; }
  kill -0 "$pid" || fail "the program did not wait for the dialog"
  # No window manager here: the dialog gets the keyboard focus directly.
  # Other tests' windows on the same display may take it back, so Return is
  # pressed again until the dialog is gone.
  for _ in $(seq 20); do
    xdotool windowfocus "$win" 2>/dev/null || true; sleep 0.2
    xdotool key Return 2>/dev/null || true
    for _ in $(seq 5); do kill -0 "$pid" 2>/dev/null || break 2; sleep 0.1; done
  done
  if kill -0 "$pid" 2>/dev/null; then kill "$pid"; fail "the dialog did not close with Return"; fi
  status=0
  wait "$pid" || status=$?
  [ "$status" = 1 ] || fail "exit code $status after the dialog"
fi
echo "webkit-missing: ok"
