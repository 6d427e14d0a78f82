#!/usr/bin/env bash
# Runs a command inside a private session bus with a real, unlocked
# gnome-keyring (the Secret Service) and a virtual X display, with a throwaway
# HOME so that nothing of the user's own keyring or configuration is touched.
# Already inside such a session (KAVELO_DESKTOP_SESSION set): runs it as is.
set -euo pipefail
if [ -n "${KAVELO_DESKTOP_SESSION:-}" ]; then exec "$@"; fi

tmp=$(mktemp -d /tmp/kavelo-session-XXXXXX)
# The document portal mounts a FUSE file system in the runtime directory and
# may still be unmounting it when the bus is gone; the cleanup unmounts it
# itself, and never turns the command's status into a failure.
cleanup() {
  if mountpoint -q "$tmp/run/doc" 2>/dev/null; then
    fusermount3 -uz "$tmp/run/doc" 2>/dev/null || fusermount -uz "$tmp/run/doc" 2>/dev/null || true
  fi
  rm -rf "$tmp" 2>/dev/null || { sleep 1; rm -rf "$tmp" 2>/dev/null; } || true
}
trap cleanup EXIT
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
export XDG_CACHE_HOME=$tmp/home/.cache XDG_RUNTIME_DIR=$tmp/run
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export KAVELO_DESKTOP_SESSION=1
export NO_AT_BRIDGE=1

inner=$(cat <<'INNER'
set -euo pipefail
# A fresh login keyring is created and unlocked with a throwaway password
# (gnome-keyring refuses to create one from an empty password).
head -c 18 /dev/urandom | base64 | tr -d '\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
gdbus wait --session --timeout 5 org.freedesktop.secrets
if command -v Xvfb >/dev/null && [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x900x24" "$@"
fi
exec "$@"
INNER
)
status=0
dbus-run-session -- bash -c "$inner" kavelo-session "$@" || status=$?
exit $status
