#!/usr/bin/env bash
# Runs the benchmarks of the release build (./dev bench builds build-release/
# first, RelWithDebInfo without sanitizers).
#   scripts/bench.sh         every benchmark
#   scripts/bench.sh NAME    only the figures whose name contains NAME
# Every figure is one line "bench: NAME: VALUE UNIT" on standard output; the
# benchmark tables and progress go to standard error.
#
# To add a benchmark: write a runner function below and list it in RUNNERS.
# A Google Benchmark program of bench/ needs only `gbench PROGRAM`; any other
# runner checks `wants NAME` for each figure before measuring it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${KAVELO_BENCH_BUILD:-build-release}
FILTER=${1:-}

# Whether the figure NAME was asked for.
wants() { [[ -z "$FILTER" || "$1" == *"$FILTER"* ]]; }

# Runs a program of bench/ built with bench_main: it selects its own figures.
gbench() {
  local prog=$BUILD/bench/$1
  if [ ! -x "$prog" ]; then
    echo "bench: $1 is not built (is Google Benchmark installed?)" >&2
    return 1
  fi
  "$prog" --only="$FILTER"
}

run_crypto() { gbench crypto_bench; }

# The upload queue with a 1 GiB file against the devserver, beside plain
# libcurl with 3 parallel puts to the same storage (queue_MODE_upload,
# curl_MODE_upload, queue_MODE_vs_curl, queue_MODE_peak_rss for MODE blocks
# and parts). It selects its own figures.
run_queue() {
  local prog=$BUILD/bench/queue_bench
  if [ ! -x "$prog" ]; then
    echo "bench: queue_bench is not built" >&2
    return 1
  fi
  "$prog" --only="$FILTER"
}

# The queue and curl over a link of 40 ms round trip between two network
# namespaces (wan_MODE_vs_curl at 100 Mbit/s, wan_fast_blocks_vs_curl at
# 1 Gbit/s); bench/wan.sh makes and removes the namespaces itself.
run_wan() {
  local any=0
  for f in wan_blocks_vs_curl wan_parts_vs_curl wan_fast_blocks_vs_curl wan_curl_blocks_upload \
    wan_curl_parts_upload wan_fast_curl_blocks_upload wan_blocks_peak_rss wan_parts_peak_rss; do
    wants "$f" && any=1
  done
  [ "$any" = 1 ] || return 0
  bench/wan.sh "$FILTER"
}

# How soon the program's window is ready (exec to the page's first call to
# the host) against a bare WebKitGTK window with a page of the same size:
# ready_window, ready_bare_webview, ready_vs_bare_webview (under Xvfb).
run_ready() {
  local any=0
  for f in ready_window ready_bare_webview ready_vs_bare_webview; do wants "$f" && any=1; done
  [ "$any" = 1 ] || return 0
  bench/ready.sh "$FILTER"
}

# The whole program uploading 1 GiB through its window (driven by
# WebKitWebDriver) against curl to the same storage: app_MODE_vs_curl,
# app_peak_rss, app_webview_peak_rss (under Xvfb).
run_app() {
  local any=0
  for f in app_blocks_upload app_blocks_vs_curl app_curl_blocks_upload app_parts_upload app_parts_vs_curl \
    app_curl_parts_upload app_peak_rss app_webview_peak_rss; do
    wants "$f" && any=1
  done
  [ "$any" = 1 ] || return 0
  bench/app_upload.sh "$FILTER"
}


# The recipient's page in headless Chromium saving a 1 GiB and a 4 GiB file
# from the devserver (recipient_download_peak_rss,
# recipient_download_4g_peak_rss, recipient_vs_fetch, recipient_download,
# recipient_fetch_peak_rss), driven by Playwright, and the same figures in a
# browser without Playwright's inspector (recipient_download_bare_peak_rss,
# recipient_download_4g_bare_peak_rss, recipient_vs_fetch_bare ...).
# It selects its own figures.
run_recipient() {
  local prog=$BUILD/devserver/kavelo-devserver
  if [ ! -x "$prog" ] || [ ! -d devserver/page/node_modules/playwright-core ]; then
    echo "bench: kavelo-devserver or devserver/page's npm packages are missing" >&2
    return 1
  fi
  node bench/recipient_bench.mjs "$prog" --only="$FILTER"
}

RUNNERS=(run_crypto run_queue run_wan run_ready run_app run_recipient)

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
for runner in "${RUNNERS[@]}"; do
  "$runner" | tee -a "$out" || status=1
done
if [ "$status" = 0 ] && ! grep -q '^bench: ' "$out"; then
  echo "bench: no figure matches '$FILTER'" >&2
  exit 2
fi
exit "$status"
