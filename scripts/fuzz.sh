#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build-fuzz/ (address
# and undefined-behaviour sanitizers) and runs each for a bounded time.
#   scripts/fuzz.sh [SECS]    seconds per target, 30 by default
# The corpus grows in build-fuzz/corpus/NAME, seeded from fuzz/seeds/NAME; a
# crashing input is kept as build-fuzz/artifacts/NAME-crash-... and the
# script fails.
#
# The code uses std::expected from libstdc++ 12, which needs clang 16 or
# later (Debian: clang-16 libclang-rt-16-dev); clang before 19 announces an
# older concepts level than it implements, so the macro that libstdc++
# checks is set to what clang 16 supports.
set -euo pipefail
cd "$(dirname "$0")/.."
SECS=${1:-30}
BUILD=build-fuzz
JOBS=${JOBS:-$(nproc)}

# target name, extra libFuzzer options
TARGETS=(
  "manifest -max_len=16384"
  "vidiror -max_len=2100"
  "jobfile -max_len=8192"
  "api -max_len=8192"
  "launch -max_len=4096"
  "config -max_len=2048"
  "settings -max_len=1024"
  "auth -max_len=8192"
  "graph -max_len=8192"
  "bridge -max_len=2048"
  "devserver -max_len=8192"
)

clang_major() { "$1" -dumpversion 2>/dev/null | cut -d. -f1; }
CXX=""
for c in clang++-19 clang++-18 clang++-17 clang++-16 clang++; do
  if command -v "$c" >/dev/null && [ "$(clang_major "$c")" -ge 16 ]; then CXX=$c; break; fi
done
if [ -z "$CXX" ]; then
  echo "fuzz: clang 16 or later is needed (apt-get install clang-16 libclang-rt-16-dev)" >&2
  exit 1
fi
CC=${CXX/clang++/clang}

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
if [ "$(echo | "$CXX" -std=gnu++2b -dM -E -x c++ - | awk '/__cpp_concepts/ {print $3}')" != "202002L" ]; then
  flags="$flags -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L"
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVELO_SANITIZE=OFF -DKAVELO_FUZZ=ON \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
names=()
for t in "${TARGETS[@]}"; do names+=("fuzz_${t%% *}"); done
cmake --build "$BUILD" -j "$JOBS" --target "${names[@]}"

# The targets that keep files (settings, the box server's store) do so in a
# folder of their own, in memory when /dev/shm is there; it goes at the end.
shm=/dev/shm
[ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
TMPDIR=$(mktemp -d "$shm/kavelo-fuzz-XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$BUILD/artifacts"
status=0
for t in "${TARGETS[@]}"; do
  name=${t%% *}
  opts=${t#"$name"}
  corpus=$BUILD/corpus/$name
  mkdir -p "$corpus"
  echo "== fuzz $name for ${SECS}s" >&2
  # shellcheck disable=SC2086
  if ! "$BUILD/fuzz/fuzz_$name" -max_total_time="$SECS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$BUILD/artifacts/$name-" $opts "$corpus" "fuzz/seeds/$name" 2>"$BUILD/fuzz-$name.log"; then
    tail -40 "$BUILD/fuzz-$name.log" >&2
    echo "fuzz: $name FAILED (log: $BUILD/fuzz-$name.log)" >&2
    status=1
    continue
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$BUILD/fuzz-$name.log" >&2 || true
  echo "fuzz: $name ok" >&2
done
exit "$status"
