#!/usr/bin/env bash
# The program itself on a local box server, for a person at a desktop:
# kavelo-devserver with a data folder of its own, and the release build of
# Kavelo against it, in a throwaway home and keyring session (never the
# user's own), with two sample files offered as a second start would offer
# them once the person has signed in. It stops what it started when Kavelo
# ends (or on Ctrl+C). The recipient's one-time code is in the server's log
# (the instructions it prints say where), since this server sends no mail.
#
#   scripts/demo-window.sh [--parts]
# KAVELO_BUILD_DIR chooses the build tree (default build-release).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${KAVELO_BUILD_DIR:-build-release}
case "$BUILD" in /*) ;; *) BUILD=$ROOT/$BUILD ;; esac

mode=blocks
for arg in "$@"; do
  case "$arg" in
    --parts) mode=parts ;;
    --blocks) mode=blocks ;;
    *) echo "gebruik: scripts/demo-window.sh [--parts|--blocks]" >&2; exit 2 ;;
  esac
done

# A throwaway home, session bus and keyring; the user's display stays.
if [ -z "${KAVELO_DESKTOP_SESSION:-}" ]; then exec "$ROOT/scripts/with-desktop.sh" "$0" "$@"; fi

desktop=$BUILD/app/kavelo-desktop
devserver=$BUILD/devserver/kavelo-devserver
for bin in "$desktop" "$devserver"; do
  [ -x "$bin" ] || { echo "demo: $bin ontbreekt; bouw eerst (./dev demo doet dat)" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/kavelo-demo-window-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

: >"$tmp/server.out"  # there before the background start opens it, for the first read below
"$devserver" --listen 127.0.0.1:0 --data "$tmp/server" --upload-mode "$mode" >"$tmp/server.out" 2>"$tmp/server.log" &
pids+=($!)
origin=""
for _ in $(seq 150); do
  origin=$(sed -n 's/^listening on //p' "$tmp/server.out" | head -n 1)
  [ -n "$origin" ] && break
  sleep 0.1
done
[ -n "$origin" ] || { cat "$tmp/server.log" >&2; echo "demo: de server start niet" >&2; exit 1; }

# The program's settings name that server; they live in the throwaway home.
mkdir -p "$XDG_CONFIG_HOME/Kavelo"
printf '{"v":1,"serverUrl":"%s"}\n' "$origin" >"$XDG_CONFIG_HOME/Kavelo/config.json"

mkdir -p "$tmp/files"
head -c $((9 * 1024 * 1024)) /dev/urandom >"$tmp/files/rapport.bin"
printf 'Beste ontvanger,\n\nHierbij de stukken voor donderdag.\n\nMet vriendelijke groet,\nDe afzender\n' >"$tmp/files/notitie.txt"

"$desktop" >"$tmp/app.log" 2>&1 &
app=$!
pids+=($app)
log=$XDG_CONFIG_HOME/Kavelo/logs/kavelo.log
for _ in $(seq 600); do
  grep -q '"de pagina is verbonden met de host"' "$log" 2>/dev/null && break
  kill -0 "$app" 2>/dev/null || { cat "$tmp/app.log" >&2; echo "demo: Kavelo start niet" >&2; exit 1; }
  sleep 0.1
done
cat <<EOF

Kavelo draait tegen een lokale pakketserver ($origin, $mode).
1. Log in met een willekeurig e-mailadres; daarna biedt deze demo twee bestanden aan. Kies "Doorgaan" en maak een pakket.
2. Kies "Delen" zodra de uploads klaar zijn, en kopieer de link.
3. Open de link in een browser om als ontvanger te downloaden: de pagina vraagt het adres van de ontvanger en een code van zes cijfers.
   Die code mailt deze lokale server niet; hij staat in zijn log: grep 'code=' $tmp/server.log
Kies "Afsluiten" in Kavelo (of Ctrl+C hier) om te stoppen.
EOF
# Once signed in, a second start hands the files to the window, as the file
# manager does.
while kill -0 "$app" 2>/dev/null; do
  if grep -q 'path=/api/v1/me status=200' "$tmp/server.log"; then
    "$desktop" "$tmp/files/rapport.bin" "$tmp/files/notitie.txt" >/dev/null 2>&1 || true
    break
  fi
  sleep 0.5
done
status=0
wait "$app" || status=$?
exit "$status"
