#!/usr/bin/env bash
# The whole program uploading one 1 GiB file (the release build, with the
# development build's automation flag), signed in to a local box server,
# against curl putting the same sealed bytes to the same storage with 3
# requests in parallel, in the same run (bench/app_upload.mjs drives the
# window through WebKitWebDriver), under Xvfb with a session bus and keyring.
#
#   bench/app_upload.sh [FILTER]
#
# prints, for MODE blocks and parts (8 chunks per part):
#   bench: app_MODE_upload, app_curl_MODE_upload (MB/s), app_MODE_vs_curl (ratio)
#   bench: app_peak_rss, app_webview_peak_rss (MiB, the highest over both modes)
# The file and the storage live on tmpfs, so that the disk measures neither
# side; the program's job files are on disk.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${KAVELO_DESKTOP_SESSION:-}" ]; then exec "$ROOT/scripts/with-desktop.sh" "$0" "$@"; fi
BUILD=$ROOT/${KAVELO_BENCH_BUILD:-build-release}
APP=$BUILD/app/kavelo-desktop
DEVSERVER=$BUILD/devserver/kavelo-devserver
QUEUE_BENCH=$BUILD/bench/queue_bench
ROUNDS=${KAVELO_APP_ROUNDS:-3}
SIZE_MIB=${KAVELO_APP_SIZE_MIB:-1024}
FILTER=${1:-}
wants() { [[ -z "$FILTER" || "$1" == *"$FILTER"* ]]; }
for f in "$APP" "$DEVSERVER" "$QUEUE_BENCH"; do
  [ -x "$f" ] || { echo "bench: app: $f is not built" >&2; exit 1; }
done

base=/dev/shm
[ -d "$base" ] || base=${TMPDIR:-/tmp}
tmp=$(mktemp -d "$base/kavelo-app-bench-XXXXXX")
# The program's data directory, with its job files, on disk, as a user's
# is (and as queue_bench keeps them): every journal record pays its flush.
home=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-app-bench-home-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp" "$home"
}
trap cleanup EXIT

WAIT_STEP=0.1
. "$ROOT/scripts/lib/wait.sh"

head -c "$((SIZE_MIB << 20))" /dev/urandom >"$tmp/jaarverslag.bin"

status=0
for mode in blocks parts; do
  any=0
  for f in "app_${mode}_upload" "app_curl_${mode}_upload" "app_${mode}_vs_curl" app_peak_rss app_webview_peak_rss; do
    wants "$f" && any=1
  done
  [ "$any" = 1 ] || continue
  dir=$tmp/$mode
  mkdir -p "$dir/files"
  ln "$tmp/jaarverslag.bin" "$dir/files/jaarverslag.bin"
  "$DEVSERVER" --data "$dir/server" --listen 127.0.0.1:0 --upload-mode "$mode" --blocks-per-part 8 \
    --max-file-bytes 0 --max-box-bytes 0 >"$dir/devserver.out" 2>"$dir/devserver.log" &
  server=$!
  pids+=($server)
  wait_for 20 grep -q '^listening on ' "$dir/devserver.out" || { echo "bench: app: no box server" >&2; exit 1; }
  origin=$(sed -n 's/^listening on //p' "$dir/devserver.out" | head -n 1)
  export XDG_CONFIG_HOME=$home/$mode
  mkdir -p "$XDG_CONFIG_HOME/Kavelo"
  printf '{"v":1,"serverUrl":"%s"}\n' "$origin" >"$XDG_CONFIG_HOME/Kavelo/config.json"
  port=$(free_port)
  WebKitWebDriver --port="$port" >"$dir/webdriver.log" 2>&1 &
  driver=$!
  pids+=($driver)
  wait_for 20 curl -sf "http://127.0.0.1:$port/status" -o /dev/null || { echo "bench: app: no WebKitWebDriver" >&2; exit 1; }
  if ! timeout 1800 node "$ROOT/bench/app_upload.mjs" "http://127.0.0.1:$port" "$APP" "$origin" "$mode" "$ROUNDS" \
      "$QUEUE_BENCH" "$dir/files/jaarverslag.bin" "$XDG_CONFIG_HOME/Kavelo/logs/kavelo.log" >"$dir/figures"; then
    echo "bench: app: the $mode measurement failed" >&2
    tail -n 20 "$XDG_CONFIG_HOME/Kavelo/logs/kavelo.log" >&2 2>/dev/null || true
    status=1
  fi
  grep -v '_peak_rss:' "$dir/figures" | while read -r line; do
    name=${line#bench: }
    if wants "${name%%:*}"; then echo "$line"; fi
  done
  grep '_peak_rss:' "$dir/figures" >>"$tmp/rss" || true
  kill "$driver" "$server" 2>/dev/null || true
  wait "$driver" "$server" 2>/dev/null || true
  # The storage of this mode is not needed any more.
  rm -rf "$dir"
done
if [ -f "$tmp/rss" ]; then
  highest() { awk '{v = $3 + 0; if (v > m) m = v} END {printf "%.1f", m}'; }
  if wants app_peak_rss; then echo "bench: app_peak_rss: $(grep -v webview "$tmp/rss" | highest) MiB"; fi
  if wants app_webview_peak_rss; then echo "bench: app_webview_peak_rss: $(grep webview "$tmp/rss" | highest) MiB"; fi
fi
exit "$status"
