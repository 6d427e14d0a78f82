#!/usr/bin/env bash
# The program started on a session bus that has no Secret Service (a bus
# of its own with no activatable services, so no keyring can be started on
# demand): the window opens on the start-failure screen with the
# secret_store error "Er is geen sleutelopslag beschikbaar op dit systeem."
# rather than "internal", as the file log records.
#   scripts/no-secret-service-test.sh PROGRAM BUS_CONFIG
set -euo pipefail
program=$(realpath "$1")
config=$(realpath "$2")
if [ -z "${KAVELO_NO_SERVICES_BUS:-}" ]; then
  export KAVELO_NO_SERVICES_BUS=1
  exec dbus-run-session --config-file="$config" -- xvfb-run -a -s "-screen 0 1280x900x24" "$0" "$@"
fi
home=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-nosecret.XXXXXX")
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share NO_AT_BRIDGE=1
"$program" >"$home/out.log" 2>&1 &
pid=$!
for _ in $(seq 300); do
  if grep -qs '"code":"secret_store"' "$XDG_CONFIG_HOME"/Kavelo/logs/*; then
    grep -h 'de kern is niet gebouwd' "$XDG_CONFIG_HOME"/Kavelo/logs/* | grep -q 'sleutelopslag' ||
      { echo "no-secret-service: the log does not name the missing store" >&2; exit 1; }
    echo "no-secret-service: ok"
    exit 0
  fi
  kill -0 "$pid" 2>/dev/null || { cat "$home/out.log" >&2; echo "no-secret-service: the program ended" >&2; exit 1; }
  sleep 0.1
done
cat "$XDG_CONFIG_HOME"/Kavelo/logs/* >&2 || true
echo "no-secret-service: no secret_store start failure logged" >&2
exit 1
