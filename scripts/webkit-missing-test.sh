#!/usr/bin/env bash
# The launcher meeting a missing WebKitGTK runtime (PROGRAM: a build of the
# launcher that looks for a library name that does not exist, through the
# check it always makes): without a display the Dutch message on standard
# error and exit code 1; with one, also a dialog titled "Kavelo" that stays
# until it is closed; the self-test marks "systeem" as failed. The real
# launcher (LAUNCHER) must not need the runtime from the dynamic loader, or a
# computer without it would never get this far; the window program does.
# It runs in a session of its own (a bus and a display, scripts/with-desktop.sh):
# the dialog is closed with key presses, which on a shared display would reach
# whatever window of another test has the focus at that moment.
#   scripts/webkit-missing-test.sh PROGRAM LAUNCHER WINDOW_PROGRAM
set -euo pipefail
program=$(realpath "$1")
launcher=$(realpath "$2")
window=$(realpath "$3")
if [ -z "${KAVELO_WEBKIT_MISSING_TEST_SESSION:-}" ]; then
  export KAVELO_WEBKIT_MISSING_TEST_SESSION=1
  exec env -u KAVELO_DESKTOP_SESSION -u DISPLAY -u WAYLAND_DISPLAY \
    "$(dirname "$0")/with-desktop.sh" "$0" "$program" "$launcher" "$window"
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-nowebkit.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "webkit-missing: $*" >&2; exit 1; }
webkit='lib(webkit2gtk|javascriptcoregtk)-'
# ldd's whole output is read first: with pipefail, `ldd | grep -q` fails
# whenever grep stops at its match before ldd has written the rest.
deps=$(ldd "$window")
grep -qE "$webkit" <<<"$deps" || fail "the window program does not link WebKitGTK (is this the right program?)"
for p in "$launcher" "$program"; do
  deps=$(ldd "$p")
  if needs=$(grep -E "$webkit" <<<"$deps"); then fail "$p needs WebKitGTK from the loader: $needs"; fi
done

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
  # No window manager here: the dialog gets the keyboard focus directly,
  # though perhaps only after the first key press; Return is pressed again
  # until the dialog is gone.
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
