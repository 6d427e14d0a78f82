#!/usr/bin/env bash
# The Windows build's sender end to end: kavelo-demo.exe runs under Wine and
# sends three files (empty, exactly 4 MiB, about 20 MiB) through the real
# queue with the Windows backends (WinHTTP, CNG, the Win32 job files) to the
# Linux box server on 127.0.0.1, once in blocks mode and once in parts mode.
# The recipient's page in headless Chromium then opens each printed link (the
# address and the one-time code from the server's log, as scripts/demo.sh
# does) and the SHA-256 of every saved file must equal the original's.
#
#   scripts/wine-demo.sh
# KAVELO_WINDOWS_BUILD chooses the Windows build tree (default build-windows),
# KAVELO_BUILD_DIR the Linux one the box server comes from (default build,
# else build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
WINBUILD=${KAVELO_WINDOWS_BUILD:-build-windows}
case "$WINBUILD" in /*) ;; *) WINBUILD=$ROOT/$WINBUILD ;; esac

demo=$WINBUILD/tools/kavelo-demo.exe
devserver=""
for dir in ${KAVELO_BUILD_DIR:-build build-release}; do
  case "$dir" in /*) ;; *) dir=$ROOT/$dir ;; esac
  if [ -x "$dir/devserver/kavelo-devserver" ]; then devserver=$dir/devserver/kavelo-devserver; break; fi
done
page=$ROOT/devserver/page
[ -f "$demo" ] || { echo "wine-demo: $demo ontbreekt; bouw eerst (./dev build --windows)" >&2; exit 1; }
[ -n "$devserver" ] || { echo "wine-demo: kavelo-devserver ontbreekt; bouw eerst (./dev build)" >&2; exit 1; }
[ -d "$page/node_modules/playwright-core" ] || {
  echo "wine-demo: de npm-pakketten in devserver/page ontbreken; draai ./dev setup" >&2; exit 1; }

# Everything of this run, the Wine prefix included, lives in one directory
# that is removed at the end; nothing of the user's own ~/.wine is touched.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-wine-demo.XXXXXX")
export WINEPREFIX=$tmp/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  # Stops this prefix's wineserver (and every Wine process in it) only.
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

timeout 120 wineboot --init >/dev/null 2>&1
wineserver -w

# Unix paths reach the Windows program through Wine's drive Z:, which maps /.
winpath() { printf 'Z:%s' "$1"; }

mkdir -p "$tmp/files"
: >"$tmp/files/leeg.bin"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$tmp/files/precies-4-mib.bin"
# Not a whole number of chunks, so that the last chunk is a short one.
head -c $((20 * 1024 * 1024 + 12345)) /dev/urandom >"$tmp/files/ongeveer-20-mib.bin"
files=()
for f in "$tmp"/files/*; do files+=("$(winpath "$f")"); done

start_server() {  # start_server MODE: sets origin
  local mode=$1
  "$devserver" --listen 127.0.0.1:0 --data "$tmp/server-$mode" --upload-mode "$mode" \
    >"$tmp/server-$mode.out" 2>"$tmp/server-$mode.log" &
  server_pid=$!
  local first=""
  for _ in $(seq 150); do
    first=$(head -n 1 "$tmp/server-$mode.out")
    [ -n "$first" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  case "$first" in
    "listening on http://127.0.0.1:"*) origin=${first#listening on } ;;
    *) echo "wine-demo: de server start niet:" >&2; cat "$tmp/server-$mode.log" >&2; exit 1 ;;
  esac
}

failed=0
for mode in blocks parts; do
  echo "== kavelo-demo.exe onder Wine, $mode"
  start_server "$mode"
  # Wine writes the program's standard output with CRLF line ends.
  if ! timeout 300 wine "$demo" --server "$origin" --user demo@example.nl --recipient ontvanger@example.nl \
      --queue-dir "$(winpath "$tmp/queue-$mode")" "${files[@]}" | tr -d '\r' | tee "$tmp/demo-$mode.out"; then
    echo "wine-demo: kavelo-demo.exe is niet geslaagd ($mode)" >&2
    exit 1
  fi
  link=$(sed -n 's/^Deellink: //p' "$tmp/demo-$mode.out" | tail -n 1)
  [ -n "$link" ] || { echo "wine-demo: kavelo-demo.exe gaf geen deellink ($mode)" >&2; exit 1; }
  mkdir -p "$tmp/downloads-$mode"
  (cd "$page" && node test/download.mjs --recipient ontvanger@example.nl --code-log "$tmp/server-$mode.log" \
    "$link" "$tmp/downloads-$mode") ||
    { echo "wine-demo: de pagina van de ontvanger kon de bestanden niet openen ($mode)" >&2; exit 1; }
  for f in "$tmp"/files/*; do
    name=$(basename "$f")
    want=$(sha256sum "$f" | cut -d' ' -f1)
    got="(niet opgeslagen)"
    [ -f "$tmp/downloads-$mode/$name" ] && got=$(sha256sum "$tmp/downloads-$mode/$name" | cut -d' ' -f1)
    if [ "$want" = "$got" ]; then
      echo "gelijk:   $mode $name"
    else
      echo "VERSCHIL: $mode $name: verzonden $want, ontvangen $got" >&2
      failed=1
    fi
  done
  stop_server
done

if [ "$failed" = 0 ]; then
  echo "wine-demo: elk bestand kwam ongeschonden aan (blokken en delen)"
  exit 0
fi
echo "wine-demo: niet elk bestand kwam ongeschonden aan" >&2
exit 1
