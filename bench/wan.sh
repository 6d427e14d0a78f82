#!/usr/bin/env bash
# The upload queue and plain curl over a slow, distant link, in the same run:
# two network namespaces of this script's own, each with a tap interface on
# a vde_switch, the two switches joined by a wirefilter that delays every
# frame and limits the bandwidth each way (the kernel here has no netem).
# The box server runs in one namespace, both uploaders in the other
# (queue_bench --listen/--client-netns), so every byte crosses the link.
#
#   bench/wan.sh [FILTER]    needs root, vde2 (./dev bench installs it)
#
# prints, for the link of 100 Mbit/s each way and 40 ms round trip:
#   bench: wan_MODE_upload, wan_curl_MODE_upload (MB/s), wan_MODE_vs_curl (ratio),
#          wan_MODE_peak_rss (MiB)
# and for 1 Gbit/s and 40 ms, blocks mode only, the same as wan_fast_blocks_...
#
# Only traffic between the two namespaces goes over the link; the
# namespaces, switches and filter are removed when the script ends, and
# every run is bounded by a time-out.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${KAVELO_BENCH_BUILD:-build-release}
FILTER=${1:-}
PROG=$PWD/$BUILD/bench/queue_bench
SIZE_MIB=${KAVELO_WAN_SIZE_MIB:-200}
ROUNDS=${KAVELO_WAN_ROUNDS:-3}
DELAY_MS=20  # each way: 40 ms round trip

wants() { [[ -z "$FILTER" || "$1" == *"$FILTER"* ]]; }

for tool in vde_switch wirefilter ip; do
  if ! command -v "$tool" >/dev/null; then
    echo "bench: wan: $tool is missing (./dev bench installs vde2)" >&2
    exit 1
  fi
done
if [ "$(id -u)" != 0 ]; then
  echo "bench: wan: network namespaces need root; skipped" >&2
  exit 1
fi
if [ ! -x "$PROG" ]; then
  echo "bench: wan: queue_bench is not built" >&2
  exit 1
fi

SRV=kvbench-srv-$$
CLI=kvbench-cli-$$
TMP=$(mktemp -d)
PIDS=()

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  ip netns del "$SRV" 2>/dev/null || true
  ip netns del "$CLI" 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# One namespace with a switch and the address $2 on its tap interface.
make_side() {  # make_side NS ADDR
  local ns=$1 addr=$2
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip netns exec "$ns" vde_switch -s "$TMP/$ns.sw" -t tap0 -d -p "$TMP/$ns.pid" >/dev/null
  PIDS+=("$(pidfile "$TMP/$ns.pid")")
  ip -n "$ns" addr add "$addr/24" dev tap0
  ip -n "$ns" link set tap0 up
}

# A daemon writes its pid file a moment after it detached.
pidfile() {  # pidfile PATH: the pid in it, waiting up to 5 s for it
  for _ in $(seq 50); do
    if [ -s "$1" ]; then
      cat "$1"
      return 0
    fi
    sleep 0.1
  done
  echo "bench: wan: no pid file $1" >&2
  return 1
}

WIRE_PID=""
# The wire between the switches: BYTES_PER_SEC each way, DELAY_MS each
# way, and a queue of one bandwidth-delay product, as a router's would be.
wire() {  # wire BYTES_PER_SEC
  local rate=$1
  if [ -n "$WIRE_PID" ]; then kill "$WIRE_PID" 2>/dev/null || true; fi
  rm -f "$TMP/wire.pid"
  local buf=$((rate * DELAY_MS * 2 / 1000))
  wirefilter -v "$TMP/$SRV.sw:$TMP/$CLI.sw" -d "$DELAY_MS" -b "$rate" -c "$buf" \
    --daemon --pidfile "$TMP/wire.pid" >/dev/null 2>&1
  WIRE_PID=$(pidfile "$TMP/wire.pid")
  PIDS+=("$WIRE_PID")
  # The wire is up once a connection attempt to a closed port is refused
  # by the far side (rather than timing out).
  local answer=""
  for _ in $(seq 20); do
    answer=$(ip netns exec "$CLI" timeout 2 bash -c ": </dev/tcp/10.213.0.1/1" 2>&1 || true)
    [[ "$answer" == *refused* ]] && return 0
    sleep 0.2
  done
  echo "bench: wan: the link does not come up: $answer" >&2
  return 1
}

run() {  # run PREFIX MODES ROUNDS: at most 20 minutes
  timeout --kill-after=10 1200 ip netns exec "$SRV" "$PROG" --prefix="$1" --modes="$2" --listen=10.213.0.1 \
    --client-netns="$CLI" --size-mib="$SIZE_MIB" --rounds="$3" --only="$FILTER"
}

slow=0 fast=0
for f in wan_blocks_upload wan_curl_blocks_upload wan_blocks_vs_curl wan_parts_upload wan_curl_parts_upload \
  wan_parts_vs_curl; do
  wants "$f" && slow=1
done
for f in wan_fast_blocks_upload wan_fast_curl_blocks_upload wan_fast_blocks_vs_curl; do wants "$f" && fast=1; done
[ "$slow" = 1 ] || [ "$fast" = 1 ] || exit 0

make_side "$SRV" 10.213.0.1
make_side "$CLI" 10.213.0.2
status=0
if [ "$slow" = 1 ]; then
  wire 12500000 && run wan blocks,parts "$ROUNDS" || status=1
fi
if [ "$fast" = 1 ]; then
  # A round takes seconds here, and the wire's own copying through user
  # space (tens of MB/s, not the 125 the filter allows) varies with the
  # machine's load: more rounds.
  wire 125000000 && run wan_fast blocks "$((ROUNDS * 2 + 1))" || status=1
fi
exit "$status"
