#!/usr/bin/env bash
# End-to-end test of the program: a local box server, the real program under
# the session's X display with a throwaway data directory, a screenshot of
# the window, a second start that hands its file to the first (which must
# offer it in its window), and the page checked through WebKitWebDriver.
# Exits 0 when everything passed.
#   scripts/e2e.sh            (./dev test runs it inside scripts/with-desktop.sh)
# KAVELO_BUILD_DIR picks the build (default build/); the screenshot goes to
# $KAVELO_BUILD_DIR/e2e/window.png.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KAVELO_DESKTOP_SESSION:-}" ]; then exec "$ROOT/scripts/with-desktop.sh" "$0" "$@"; fi

BUILD=${KAVELO_BUILD_DIR:-$ROOT/build}
APP=$BUILD/app/kavelo-desktop
DEVSERVER=$BUILD/devserver/kavelo-devserver
OUT=$BUILD/e2e
mkdir -p "$OUT"
for f in "$APP" "$DEVSERVER"; do
  [ -x "$f" ] || { echo "e2e: $f is not built" >&2; exit 1; }
done

# Libraries of the toolkit keep some allocations to the end of the process.
export LSAN_OPTIONS="suppressions=$ROOT/app/host/toolkit_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

tmp=$(mktemp -d /tmp/kavelo-e2e-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "e2e: FOUT: $*" >&2
  for f in "$tmp"/*.log "$tmp"/config/Kavelo/logs/*; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}
ok() { echo "e2e: ok   $*"; }

. "$ROOT/scripts/lib/wait.sh"


# ---- the box server ----
"$DEVSERVER" --data "$tmp/server" --listen 127.0.0.1:0 >"$tmp/devserver.out" 2>"$tmp/devserver.log" &
devserver_pid=$!
pids+=($devserver_pid)
wait_for 20 grep -q '^listening on ' "$tmp/devserver.out" || fail "the box server did not start"
origin=$(sed -n 's/^listening on //p' "$tmp/devserver.out" | head -n 1)
ok "box server at $origin"

# ---- a throwaway data directory that names that server ----
export XDG_CONFIG_HOME=$tmp/config
datadir=$XDG_CONFIG_HOME/Kavelo
mkdir -p "$datadir"
printf '{"v":1,"serverUrl":"%s"}\n' "$origin" >"$datadir/config.json"
log=$datadir/logs/kavelo.log

# ---- the program ----
# WebKitGTK's remote inspector lets the checks below read the window's page
# without automation, which would make the program leave single-instance
# mode (and then a second start could not hand it anything).
inspector=127.0.0.1:$(free_port)
WEBKIT_INSPECTOR_HTTP_SERVER=$inspector "$APP" >"$tmp/app.log" 2>&1 &
app=$!
pids+=($app)
wait_for 60 grep -q '"het venster is getoond"' "$log" 2>/dev/null || fail "no window"
ok "window shown"
wait_for 60 grep -q '"de pagina is verbonden met de host"' "$log" 2>/dev/null || fail "the page did not call the host"
ok "page loaded and calling the host"
wait_for 30 grep -q 'path=/api/v1/config status=200' "$tmp/devserver.log" || fail "the engine did not ask the box server"
ok "engine reached the box server named in config.json"
grep -q '"de pagina laadt niet"' "$log" && fail "a page load failed"
# At every start the program registers its link scheme and, by default, the
# file-manager entry.
apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications
wait_for 20 test -f "$apps/cloud.morvani.kavelo.share.desktop" || fail "no file-manager entry"
grep -qF "Exec=\"$APP\" %U" "$apps/cloud.morvani.kavelo.desktop" || fail "no link-scheme entry"
handles_vidiror() { gio mime x-scheme-handler/vidiror 2>/dev/null | grep -qE "cloud\.morvani\.kavelo\.desktop($|[^.])"; }
wait_for 20 handles_vidiror || fail "not the handler of vidiror: links"
ok "link scheme and file-manager entry registered"
sleep 2  # let the page finish drawing
/usr/bin/import -window root "$OUT/window.png" || fail "no screenshot"
ok "screenshot $OUT/window.png"

# A second start hands its file to the first and ends; the first offers it
# in its window.
echo hallo >"$tmp/brief.txt"
timeout 30 "$APP" "$tmp/brief.txt" >"$tmp/second.log" 2>&1 || fail "the second start failed"
kill -0 "$app" 2>/dev/null || fail "the first instance ended"
node_ws=()
node --experimental-websocket -e 0 2>/dev/null && node_ws=(--experimental-websocket)
node "${node_ws[@]}" "$ROOT/scripts/e2e/inspect.mjs" "$inspector" "Bestanden aangeboden" "brief.txt" ||
  fail "the file of the second start is not offered in the first instance's window"
ok "second start handed over its file: offered in the window"

# SIGTERM ends the program as quitting does: cleanly, exit code 0.
kill -TERM "$app"
status=0
timeout 30 tail --pid="$app" -f /dev/null || fail "the program did not end after SIGTERM"
wait "$app" || status=$?
[ "$status" = 0 ] || fail "the program ended with exit code $status"
grep -q 'ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:' "$tmp/app.log" && fail "sanitizer report"
ok "quit cleanly"

# ---- the page through WebDriver (development builds: --automation) ----
port=$(free_port)
WebKitWebDriver --port="$port" >"$tmp/webdriver.log" 2>&1 &
pids+=($!)
wait_for 20 curl -sf "http://127.0.0.1:$port/status" -o /dev/null || fail "WebKitWebDriver did not start"
node "$ROOT/scripts/e2e/webdriver.mjs" "http://127.0.0.1:$port" "$APP" || fail "page checks"
# The program driven by WebDriver writes to the driver's output.
grep -q 'ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:' "$tmp/webdriver.log" &&
  fail "sanitizer report under automation"
ok "page checks through WebDriver"

# ---- the main job through the window: sign in, a box, a file, upload, share ----
# A data directory of its own, and a driver of its own whose programs use it.
mainjob=$tmp/mainjob
mkdir -p "$mainjob/config/Kavelo"
printf '{"v":1,"serverUrl":"%s"}\n' "$origin" >"$mainjob/config/Kavelo/config.json"
port=$(free_port)
XDG_CONFIG_HOME=$mainjob/config WebKitWebDriver --port="$port" >"$tmp/webdriver-mainjob.log" 2>&1 &
pids+=($!)
wait_for 20 curl -sf "http://127.0.0.1:$port/status" -o /dev/null || fail "WebKitWebDriver did not start (main job)"
# Its last part starts the program with the box server stopped, then starts
# the server again itself (so this script's server is gone afterwards).
if ! XDG_CONFIG_HOME=$mainjob/config KAVELO_E2E_SERVER_PID=$devserver_pid KAVELO_E2E_DEVSERVER=$DEVSERVER \
    KAVELO_E2E_SERVER_DATA=$tmp/server node "$ROOT/scripts/e2e/mainjob.mjs" "http://127.0.0.1:$port" "$APP" "$origin" \
    "$mainjob/work" "$OUT" "$tmp/devserver.log"; then
  for f in "$mainjob"/config/Kavelo/logs/*; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 60 "$f" >&2; }; done
  fail "main job"
fi
grep -q 'ERROR: AddressSanitizer\|ERROR: LeakSanitizer\|runtime error:' "$tmp/webdriver-mainjob.log" &&
  fail "sanitizer report in the main job"
ok "main job: signed in, box made, file uploaded, box shared, link downloads the file; started offline, went on when the server came back"
echo "e2e: GESLAAGD"
