#!/usr/bin/env bash
# The program's main job on a local box server, end to end:
#   1. kavelo-desktop --version, and its self-test against the real keyring;
#   2. a local box server (kavelo-devserver) on a free loopback port;
#   3. kavelo-demo sends two sample files (9 MiB of random bytes and a short
#      text) to one recipient through the upload queue and prints the link;
#   4. headless Chromium opens the link as the recipient would: it types the
#      recipient's address, reads the one-time code from the server's log
#      (where the development server writes it instead of mailing it), types
#      the code, then decrypts both files in the page and saves them; their
#      SHA-256 must equal the originals'.
# Exits 0 only when every step succeeded and every file matched.
#
#   scripts/demo.sh [--parts]      --parts: the server hands out part addresses
#                                  (uploads in parts) instead of blocks
#   scripts/demo.sh --storage azure
#                                  the server keeps the chunks in Azure Blob
#                                  Storage: the Azurite emulator (devserver/peers),
#                                  started and stopped here, in blocks mode
# KAVELO_DEMO_MODE=parts does the same as --parts (./dev demo passes no
# arguments); KAVELO_BUILD_DIR chooses the build tree (default build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
. "$ROOT/scripts/lib/wait.sh"
BUILD=${KAVELO_BUILD_DIR:-build-release}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac

mode=${KAVELO_DEMO_MODE:-blocks}
storage=local
usage="gebruik: scripts/demo.sh [--parts|--blocks] [--storage local|azure]"
while [ $# -gt 0 ]; do
  case "$1" in
    --parts) mode=parts ;;
    --blocks) mode=blocks ;;
    --storage) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; storage=$2; shift ;;
    --storage=*) storage=${1#--storage=} ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift
done
case "$storage" in
  local) ;;
  azure)
    [ "$mode" = blocks ] || { echo "demo: Azure-opslag werkt met blokken, niet met --parts" >&2; exit 2; } ;;
  *) echo "demo: opslag \"$storage\" kan deze demo niet (local of azure)" >&2; exit 2 ;;
esac

desktop=$BUILD/app/kavelo-desktop
devserver=$BUILD/devserver/kavelo-devserver
demo=$BUILD/tools/kavelo-demo
page=$ROOT/devserver/page
for bin in "$desktop" "$devserver" "$demo"; do
  [ -x "$bin" ] || { echo "demo: $bin ontbreekt; bouw eerst (./dev demo doet dat)" >&2; exit 1; }
done
[ -d "$page/node_modules/playwright-core" ] || {
  echo "demo: de npm-pakketten in devserver/page ontbreken; draai ./dev setup" >&2; exit 1; }

step() { printf '\n== %s\n' "$*"; }

# Everything of this run (server data, sample files, the queue's job files,
# downloads, the demo's output with the link) lives in one owner-only directory, removed at the end.
tmp=$(mktemp -d /tmp/kavelo-demo-XXXXXX)
server_pid=""
peer_pid=""
cleanup() {
  for pid in $server_pid $peer_pid; do stop_process "$pid"; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "1. Het programma"
version=$("$desktop" --version)
echo "$version"
[ "$version" = "Kavelo 0.1.0" ] || { echo "demo: onverwachte versie: $version" >&2; exit 1; }
# The session's and the program's own log lines go to a file, shown only
# when the self-test fails; its report goes to standard output.
selftest_ok=1
"$ROOT/scripts/with-desktop.sh" "$desktop" --selftest 2>"$tmp/selftest.log" | tee "$tmp/selftest.out" || selftest_ok=0
tail -n 1 "$tmp/selftest.out" | grep -q 'ZELFTEST GESLAAGD' || selftest_ok=0
if [ "$selftest_ok" = 0 ]; then
  cat "$tmp/selftest.log" >&2
  echo "demo: de zelftest is niet geslaagd" >&2
  exit 1
fi

case "$mode" in blocks|parts) ;; *) echo "demo: onbekende uploadwijze $mode" >&2; exit 2 ;; esac
storage_args=()
if [ "$storage" = azure ]; then
  step "2a. Azure-opslag (Azurite)"
  azurite=$ROOT/devserver/peers/node_modules/azurite/dist/src/blob/main.js
  [ -f "$azurite" ] || { echo "demo: Azurite ontbreekt in devserver/peers; draai ./dev setup" >&2; exit 1; }
  node "$azurite" --blobHost 127.0.0.1 --blobPort 0 --location "$tmp/azurite" --silent --disableTelemetry \
    --skipApiVersionCheck >"$tmp/azurite.log" 2>&1 &
  peer_pid=$!
  blob=""
  for _ in $(seq 300); do
    blob=$(sed -n 's/.*listens on \(http:\/\/127\.0\.0\.1:[0-9]*\).*/\1/p' "$tmp/azurite.log" | head -n 1)
    [ -n "$blob" ] && break
    kill -0 "$peer_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$blob" ] || { echo "demo: Azurite start niet:" >&2; cat "$tmp/azurite.log" >&2; exit 1; }
  echo "Azurite: $blob"
  # The emulator's published development account; the key goes through the
  # environment, not the command line.
  export AZURE_STORAGE_CONNECTION_STRING="AccountName=devstoreaccount1;AccountKey=Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==;BlobEndpoint=$blob/devstoreaccount1"
  storage_args=(--storage azure)
fi

step "2. Lokale pakketserver ($mode, opslag: $storage)"
# The output file exists before the server is started in the background
# (whose shell opens it only after the fork), so that the first read below
# never meets a missing file.
: >"$tmp/server.out"
"$devserver" --listen 127.0.0.1:0 --data "$tmp/server" --upload-mode "$mode" "${storage_args[@]}" \
  >"$tmp/server.out" 2>"$tmp/server.log" &
server_pid=$!
first=""
for _ in $(seq 150); do
  first=$(head -n 1 "$tmp/server.out")
  [ -n "$first" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$first" ]; then
  echo "demo: de server start niet:" >&2
  cat "$tmp/server.log" >&2
  exit 1
fi
case "$first" in
  "listening on http://127.0.0.1:"*) origin=${first#listening on } ;;
  *) echo "demo: onverwachte eerste regel van de server: $first" >&2; exit 1 ;;
esac
echo "server: $origin (verzoeken in het log van de server, niet hier)"

step "3. Versturen"
mkdir -p "$tmp/files" "$tmp/downloads"
head -c $((9 * 1024 * 1024)) /dev/urandom >"$tmp/files/rapport.bin"
cat >"$tmp/files/notitie.txt" <<'EOF'
Beste ontvanger,

Hierbij de stukken voor de vergadering van donderdag.

Met vriendelijke groet,
De afzender
EOF
# The queue's job files go into this run's directory too, so that a demo
# that is killed leaves nothing behind once this script ends.
"$demo" --server "$origin" --user demo@example.nl --recipient ontvanger@example.nl --days 7 \
  --queue-dir "$tmp/queue" "$tmp/files/rapport.bin" "$tmp/files/notitie.txt" | tee "$tmp/demo.out"
link=$(sed -n 's/^Deellink: //p' "$tmp/demo.out" | tail -n 1)
[ -n "$link" ] || { echo "demo: kavelo-demo gaf geen deellink" >&2; exit 1; }

step "4. Openen als ontvanger (headless Chromium)"
echo "adres ontvanger@example.nl; de eenmalige code staat in het log van de server, niet in een e-mail"
(cd "$page" && node test/download.mjs --recipient ontvanger@example.nl --code-log "$tmp/server.log" \
  "$link" "$tmp/downloads") ||
  { echo "demo: de pagina van de ontvanger kon de bestanden niet openen (zie hierboven)" >&2; exit 1; }
grep -q "boxId=$(basename "${link%%#*}") code=" "$tmp/server.log" &&
  echo "toegang: e-mailadres en code uit het log van de server geaccepteerd"
all_ok=1
for f in "$tmp"/files/*; do
  name=$(basename "$f")
  want=$(sha256sum "$f" | cut -d' ' -f1)
  if [ -f "$tmp/downloads/$name" ]; then
    got=$(sha256sum "$tmp/downloads/$name" | cut -d' ' -f1)
  else
    got="(niet opgeslagen)"
  fi
  if [ "$want" = "$got" ]; then
    echo "gelijk:   $name  sha256 $want"
  else
    echo "VERSCHIL: $name  verzonden $want, ontvangen $got"
    all_ok=0
  fi
done

echo
if [ "$all_ok" = 1 ]; then
  echo "DEMO GESLAAGD: de ontvanger kreeg beide bestanden ongeschonden."
  exit 0
fi
echo "DEMO MISLUKT: niet elk bestand kwam ongeschonden aan." >&2
exit 1
