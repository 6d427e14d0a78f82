#!/usr/bin/env bash
# Runs the Windows build's tests (build-windows/) under Wine, in a private
# Wine prefix made for this run and removed afterwards, so that nothing of
# the user's own ~/.wine is read or changed and runs do not see each other.
#   scripts/wine-test.sh [CTEST ARGS...]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${KAVELO_WINDOWS_BUILD:-build-windows}

prefix=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-wine.XXXXXX")
export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko installer prompts: the tests need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

cleanup() {
  # Stops this prefix's wineserver (and every Wine process in it) only.
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT INT TERM

timeout 120 wineboot --init >/dev/null 2>&1
wineserver -w

ctest --test-dir "$BUILD" --output-on-failure --timeout 600 "$@"
