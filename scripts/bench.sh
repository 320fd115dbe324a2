#!/usr/bin/env bash
# Measures the virtual board's speed (README, Speed): builds into build/ (or
# BUILD_DIR) and runs build/bench/s3cev40-bench, every figure a ratio, host
# seconds or MB, the best of three runs.
#
#   scripts/bench.sh                 cpu, startup, idle, song, slideshow, draw, crash-report,
#                                    reverse, state and gap
#   scripts/bench.sh idle song       only those
#   scripts/bench.sh memory          host memory after 1 virtual min and 4 virtual h
#   scripts/bench.sh memory-songs    the same, songs played one after the other
#                                    of the idle menu (only when named; --hours H)
#   scripts/bench.sh --plain         the same with every speed-up of the board off
#   scripts/bench.sh --off pass-skip one off (poll-skip, pass-skip, frame-reuse)
#   scripts/bench.sh --measure coverage  every board records source coverage
#                                    (or: coverage-counts, profile)
#   scripts/bench.sh --suite         also: host seconds of ctest on 2 cores after the build
#   scripts/bench.sh --repeat 5      best of five
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
suite=0
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --suite) suite=1 ;;
    --repeat|--off|--hours|--measure) args+=("$1" "$2"); shift ;;
    *) args+=("$1") ;;
  esac
  shift
done
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
"$build/bench/s3cev40-bench" "${args[@]+"${args[@]}"}"
if [ "$suite" = 1 ]; then
  start=$(date +%s%N)
  (cd "$build" && taskset -c 0,1 ctest -j2 >/dev/null) || { echo "suite: ctest failed" >&2; exit 1; }
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  printf 'suite    %6d.%01d host s (ctest -j2 on two cores)\n' $((ms / 1000)) $((ms % 1000 / 100))
fi
