#!/usr/bin/env bash
# How soon the program's window is ready, against a bare GTK3 + WebKitGTK
# window (bench/bare_webview) loading a static page of the same size from a
# custom scheme, in the same run, under Xvfb with a session bus and keyring
# (scripts/with-desktop.sh). Each start is timed from just before its exec
# to the page's first call to the host: the program logs that call in its
# file log ("de pagina is verbonden met de host", to the millisecond), the
# bare window prints it. The two are started alternately, ROUNDS times each.
#
#   bench/ready.sh [FILTER]
#
# prints
#   bench: ready_window: N ms             median over the program's starts
#   bench: ready_bare_webview: N ms       median over the bare window's starts
#   bench: ready_vs_bare_webview: R ratio
#
# The program runs signed out against a local box server (never the
# built-in one), in a throwaway data directory, and is ended by SIGTERM after
# each start.
#
# KAVELO_READY_APP names another program to time in place of the launcher
# (the window program itself, say, to see what the launcher costs).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KAVELO_DESKTOP_SESSION:-}" ]; then exec "$ROOT/scripts/with-desktop.sh" "$0" "$@"; fi
BUILD=$ROOT/${KAVELO_BENCH_BUILD:-build-release}
APP=${KAVELO_READY_APP:-$BUILD/app/kavelo-desktop}
BARE=$BUILD/bench/bare_webview
DEVSERVER=$BUILD/devserver/kavelo-devserver
ROUNDS=${KAVELO_READY_ROUNDS:-12}
for f in "$APP" "$BARE" "$DEVSERVER"; do
  [ -x "$f" ] || { echo "bench: ready: $f is not built" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/kavelo-ready-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

now() { date +%s.%N; }

WAIT_STEP=0.01
. "$ROOT/scripts/lib/wait.sh"

"$DEVSERVER" --data "$tmp/server" --listen 127.0.0.1:0 >"$tmp/devserver.out" 2>"$tmp/devserver.log" &
pids+=($!)
wait_for 20 grep -q '^listening on ' "$tmp/devserver.out" || { echo "bench: ready: no box server" >&2; exit 1; }
origin=$(sed -n 's/^listening on //p' "$tmp/devserver.out" | head -n 1)

export XDG_CONFIG_HOME=$tmp/config
datadir=$XDG_CONFIG_HOME/Kavelo
mkdir -p "$datadir"
printf '{"v":1,"serverUrl":"%s"}\n' "$origin" >"$datadir/config.json"
log=$datadir/logs/kavelo.log

# The page's size as the program serves it: its markup, style and scripts.
html=$(stat -c %s "$ROOT/frontend/index.html")
css=$(stat -c %s "$ROOT/frontend/style.css")
js=$(find "$ROOT/frontend/js" -name '*.js' -printf '%s\n' | awk '{s += $1} END {print s}')

# One start of the program: seconds from exec to the page's first call.
app_once() {
  rm -rf "$datadir/logs"
  local t0 app line stamp
  t0=$(now)
  "$APP" >>"$tmp/app.log" 2>&1 &
  app=$!
  pids+=($app)
  connected() { grep -q '"de pagina is verbonden met de host"' "$log" 2>/dev/null; }
  if ! wait_for 60 connected; then
    echo "bench: ready: the program's page did not call the host" >&2
    return 1
  fi
  line=$(grep -m1 '"de pagina is verbonden met de host"' "$log")
  stamp=$(sed -n 's/.*"time":"\([^"]*\)".*/\1/p' <<<"$line")
  kill -TERM "$app"
  timeout 30 tail --pid="$app" -f /dev/null || kill -KILL "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  awk -v a="$(date -d "$stamp" +%s.%N)" -v b="$t0" 'BEGIN {printf "%.6f\n", a - b}'
}

bare_once() {
  local t0 out
  t0=$(now)
  out=$(timeout 60 "$BARE" "$html" "$css" "$js" 2>>"$tmp/bare.log") || {
    echo "bench: ready: the bare window did not load its page" >&2
    return 1
  }
  awk -v a="${out#ready }" -v b="$t0" 'BEGIN {printf "%.6f\n", a - b}'
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# One start of each that is not counted: the first start of all pays for
# reading the libraries from disk.
app_once >/dev/null
bare_once >/dev/null
: >"$tmp/app.times"
: >"$tmp/bare.times"
for ((i = 0; i < ROUNDS; i++)); do
  if ((i % 2)); then
    app_once >>"$tmp/app.times"
    bare_once >>"$tmp/bare.times"
  else
    bare_once >>"$tmp/bare.times"
    app_once >>"$tmp/app.times"
  fi
done
echo "bench: ready: the program $(tr '\n' ' ' <"$tmp/app.times")" >&2
echo "bench: ready: the bare window $(tr '\n' ' ' <"$tmp/bare.times")" >&2
app_ms=$(median <"$tmp/app.times" | awk '{printf "%.0f", $1 * 1000}')
bare_ms=$(median <"$tmp/bare.times" | awk '{printf "%.0f", $1 * 1000}')
FILTER=${1:-}
wants() { [[ -z "$FILTER" || "$1" == *"$FILTER"* ]]; }
wants ready_window && echo "bench: ready_window: $app_ms ms"
wants ready_bare_webview && echo "bench: ready_bare_webview: $bare_ms ms"
wants ready_vs_bare_webview && awk -v a="$app_ms" -v b="$bare_ms" 'BEGIN {printf "bench: ready_vs_bare_webview: %.3f ratio\n", a / b}'
exit 0
