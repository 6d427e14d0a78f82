#!/usr/bin/env bash
# The Windows build's sender end to end: kavelo-demo.exe runs under Wine and
# sends four files (empty, exactly 4 MiB, about 20 MiB, and one whose name has
# characters outside the ANSI code page) through the real
# queue with the Windows backends (WinHTTP, CNG, the Win32 job files) to the
# Linux box server on 127.0.0.1, once in blocks mode and once in parts mode.
# The recipient's page in headless Chromium then opens each printed link (the
# address and the one-time code from the server's log, as scripts/demo.sh
# does) and the SHA-256 of every saved file must equal the original's.
#
# Then a kept send (--resumable) of about 36 MiB is killed with SIGKILL once
# storage holds some of its chunks, and started again with --resume in the
# same Wine prefix: it reads its job files from LOCALAPPDATA\Kavelo\demo and
# its key from Wine's Credential Manager, sends only what storage lacks, and
# the recipient's page opens the file byte-exact.
#
#   scripts/wine-demo.sh
# KAVELO_WINDOWS_BUILD chooses the Windows build tree (default build-windows),
# KAVELO_BUILD_DIR the Linux one the box server comes from (default build,
# else build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
. "$ROOT/scripts/lib/wait.sh"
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
# Wine turns the Unix command line into the Windows one by the locale's
# character set: UTF-8, so that the file name below reaches the program whole.
export LC_ALL=C.UTF-8
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    stop_process "$server_pid"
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
# A name with accented letters, a character of the ANSI code page (the euro
# sign) and one outside the Basic Multilingual Plane (an emoji, a surrogate
# pair in UTF-16): the program must read it from the UTF-16 command line,
# and the recipient's page save the file under the same name.
head -c $((1024 * 1024 + 7)) /dev/urandom >"$tmp/files/één €😀.bin"
files=()
for f in "$tmp"/files/*; do files+=("$(winpath "$f")"); done

start_server() {  # start_server NAME MODE [OPTION...]: sets origin; its log is $tmp/server-NAME.log
  local name=$1 mode=$2
  shift 2
  # Made before the server starts in the background, whose shell opens it
  # only after the fork: the first read below must not meet a missing file.
  : >"$tmp/server-$name.out"
  "$devserver" --listen 127.0.0.1:0 --data "$tmp/server-$name" --upload-mode "$mode" "$@" \
    >"$tmp/server-$name.out" 2>"$tmp/server-$name.log" &
  server_pid=$!
  local first=""
  for _ in $(seq 150); do
    first=$(head -n 1 "$tmp/server-$name.out")
    [ -n "$first" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  case "$first" in
    "listening on http://127.0.0.1:"*) origin=${first#listening on } ;;
    *) echo "wine-demo: de server start niet:" >&2; cat "$tmp/server-$name.log" >&2; exit 1 ;;
  esac
}

# open_and_compare NAME LINK FILE...: the recipient's page opens the link
# (the one-time code from server NAME's log) and saves into
# $tmp/downloads-NAME; every FILE must come back byte-exact under its own
# name. Sets failed=1 when one does not.
open_and_compare() {
  local name=$1 link=$2
  shift 2
  mkdir -p "$tmp/downloads-$name"
  (cd "$page" && timeout 300 node test/download.mjs --recipient ontvanger@example.nl \
    --code-log "$tmp/server-$name.log" "$link" "$tmp/downloads-$name") ||
    { echo "wine-demo: de pagina van de ontvanger kon de bestanden niet openen ($name)" >&2; exit 1; }
  local f base want got
  for f in "$@"; do
    base=$(basename "$f")
    want=$(sha256sum "$f" | cut -d' ' -f1)
    got="(niet opgeslagen)"
    [ -f "$tmp/downloads-$name/$base" ] && got=$(sha256sum "$tmp/downloads-$name/$base" | cut -d' ' -f1)
    if [ "$want" = "$got" ]; then
      echo "gelijk:   $name $base"
    else
      echo "VERSCHIL: $name $base: verzonden $want, ontvangen $got" >&2
      failed=1
    fi
  done
}

failed=0
for mode in blocks parts; do
  echo "== kavelo-demo.exe onder Wine, $mode"
  start_server "$mode" "$mode"
  # Wine writes the program's standard output with CRLF line ends.
  if ! timeout 300 wine "$demo" --server "$origin" --user demo@example.nl --recipient ontvanger@example.nl \
      --queue-dir "$(winpath "$tmp/queue-$mode")" "${files[@]}" | tr -d '\r' | tee "$tmp/demo-$mode.out"; then
    echo "wine-demo: kavelo-demo.exe is niet geslaagd ($mode)" >&2
    exit 1
  fi
  link=$(sed -n 's/^Deellink: //p' "$tmp/demo-$mode.out" | tail -n 1)
  [ -n "$link" ] || { echo "wine-demo: kavelo-demo.exe gaf geen deellink ($mode)" >&2; exit 1; }
  open_and_compare "$mode" "$link" "$tmp"/files/*
  stop_server
done

echo "== kavelo-demo.exe onder Wine: afgebroken met SIGKILL en hervat"
# Every storage put is held back 300 ms, so that the kill lands after the
# first chunks are stored and well before the last.
start_server resume blocks --fault-delay 1 --fault-delay-ms 300
mkdir -p "$tmp/resume"
big=$tmp/resume/hervat-36-mib.bin
head -c $((36 * 1024 * 1024 + 4321)) /dev/urandom >"$big"
chunks=10
# Chunks that storage accepted, by the server's request log.
stored() { grep -c 'verzoek method=PUT path=/storage/[^ ]*/blocks status=201' "$tmp/server-resume.log" || true; }
# The kept send goes to the prefix's LOCALAPPDATA\Kavelo\demo (its default).
# wine execs the Windows process itself, so $! is the process to kill.
wine "$demo" --resumable --server "$origin" --user demo@example.nl --recipient ontvanger@example.nl \
  "$(winpath "$big")" >"$tmp/resume-1.out" 2>"$tmp/resume-1.err" &
demo_pid=$!
for _ in $(seq 1200); do
  [ "$(stored)" -ge 2 ] && break
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.05
done
kill -KILL "$demo_pid" 2>/dev/null || true
status=0
wait "$demo_pid" 2>/dev/null || status=$?
# The prefix's Wine server and services see the killed client go and end a
# moment later; a new Wine process that connects to a server on its way out
# has its connection reset, so the restart waits until it has ended.
timeout 60 wineserver -w || true
before=$(stored)
if [ "$status" != 137 ] || [ "$before" -lt 2 ] || [ "$before" -ge "$chunks" ]; then
  echo "wine-demo: de demo liet zich niet midden in de upload afbreken (status $status, $before van $chunks blokken opgeslagen)" >&2
  tr -d '\r' <"$tmp/resume-1.out" >&2
  tr -d '\r' <"$tmp/resume-1.err" >&2
  exit 1
fi
kept=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Local/Kavelo/demo)
jobs_left=$(find "$kept/queue" -name '*.job' | wc -l)
[ -f "$kept/box.json" ] && [ "$jobs_left" = 1 ] ||
  { echo "wine-demo: na het afbreken ontbreekt de bewaarde verzending in $kept" >&2; exit 1; }
echo "afgebroken met SIGKILL na $before van $chunks blokken; jobbestand en pakket bewaard in LOCALAPPDATA\\Kavelo\\demo"

if ! timeout 300 wine "$demo" --resume --verbose 2>"$tmp/resume-2.err" | tr -d '\r' | tee "$tmp/resume-2.out"; then
  tr -d '\r' <"$tmp/resume-2.err" >&2
  echo "wine-demo: kavelo-demo.exe --resume is niet geslaagd" >&2
  exit 1
fi
again=$(( $(stored) - before ))
echo "hervat: $again blokken opnieuw verstuurd (van de $((chunks - before)) die de opslag nog niet had)"
if [ "$again" -gt $((chunks - before)) ] || ! grep -q 'upload hervat' "$tmp/resume-2.err"; then
  echo "wine-demo: de hervatte demo verstuurde wat de opslag al had" >&2
  tr -d '\r' <"$tmp/resume-2.err" >&2
  exit 1
fi
link=$(sed -n 's/^Deellink: //p' "$tmp/resume-2.out" | tail -n 1)
[ -n "$link" ] || { echo "wine-demo: kavelo-demo.exe --resume gaf geen deellink" >&2; exit 1; }
open_and_compare resume "$link" "$big"
[ ! -e "$kept/box.json" ] && [ -z "$(find "$kept/queue" -name '*.job')" ] ||
  { echo "wine-demo: na het delen staat de verzending nog in $kept" >&2; exit 1; }
stop_server

if [ "$failed" = 0 ]; then
  echo "wine-demo: elk bestand kwam ongeschonden aan (blokken, delen, en na SIGKILL hervat)"
  exit 0
fi
echo "wine-demo: niet elk bestand kwam ongeschonden aan" >&2
exit 1
