#!/usr/bin/env bash
# A window start through the launcher (kavelo-desktop): the launcher finds
# WebKitGTK and turns into the window program in the same process, with the
# start's own command line; the registration names the launcher; a second
# start through the launcher is handed to the running window and ends; the
# window closes cleanly on SIGTERM. Runs in a session of its own (a bus with
# a keyring and a display, scripts/with-desktop.sh), so that no other test's
# window on a shared bus takes the single-instance name.
#   scripts/launcher-test.sh LAUNCHER WINDOW_PROGRAM
set -euo pipefail
launcher=$(realpath "$1")
window=$(realpath "$2")
if [ -z "${KAVELO_LAUNCHER_TEST_SESSION:-}" ]; then
  export KAVELO_LAUNCHER_TEST_SESSION=1
  exec env -u KAVELO_DESKTOP_SESSION -u DISPLAY -u WAYLAND_DISPLAY \
    "$(dirname "$0")/with-desktop.sh" "$0" "$launcher" "$window"
fi
fail() { echo "launcher: $*" >&2; [ -f "$HOME/out.log" ] && cat "$HOME/out.log" >&2; exit 1; }
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null || true' EXIT

"$launcher" >"$HOME/out.log" 2>&1 &
pid=$!
entry=$XDG_DATA_HOME/applications/cloud.morvani.kavelo.desktop
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  grep -qs '^Exec=' "$entry" && break
  sleep 0.1
done
grep -qs '^Exec=' "$entry" || fail "no desktop entry registered"

# The same process runs the window program now, with the start's arguments.
[ "$(readlink "/proc/$pid/exe")" = "$window" ] || fail "process $pid runs $(readlink "/proc/$pid/exe"), not $window"
[ "$(head -z -n 1 "/proc/$pid/cmdline" | tr -d '\0')" = "$launcher" ] || fail "the program name was not handed on"
win=
for _ in $(seq 100); do
  win=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Kavelo$' 2>/dev/null | head -n 1) && [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "no window of process $pid"
# The desktop must start the launcher, never the window program.
grep -qxF "Exec=\"$launcher\" %U" "$entry" || fail "the entry does not start the launcher: $(grep '^Exec=' "$entry")"

# A second start goes through the launcher too and hands over to the first.
status=0
"$launcher" >"$HOME/second.log" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$HOME/second.log" >&2; fail "the second start ended with $status"; }
kill -0 "$pid" 2>/dev/null || fail "the first window ended after the second start"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "the window ended with $status on SIGTERM"
echo "launcher: ok"
