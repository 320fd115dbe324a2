#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for
# SECONDS (default 60) on its seed corpus (fuzz/corpus/<target>/); fails on
# the first crash, hang or sanitizer report. New inputs found go to
# build-fuzz/corpus/<target>/, so that a longer run picks up where one ended.
# SEED fixes libFuzzer's random choices (CI gives one, so that what a run
# tries does not change from one run to the next); without it every run
# explores differently.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
seed="${2:-}"
usage="usage: $0 [SECONDS [SEED]]  (positive whole numbers)"
case "$seconds" in ''|*[!0-9]*|0) echo "$usage" >&2; exit 2;; esac
case "$seed" in '') ;; *[!0-9]*|0) echo "$usage" >&2; exit 2;; esac
[ $# -le 2 ] || { echo "$usage" >&2; exit 2; }
seeding=()
[ -z "$seed" ] || seeding=(-seed="$seed")
build=build-fuzz
cmake -S . -B "$build" -DS3CEV40_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers >/dev/null
targets=(elf rsp picture song duration keys script media state recording)
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work" "$build/crashes/$t"
  echo "fuzz_$t: ${seconds}s"
  if ! "$build/fuzz_$t" "${seeding[@]}" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -max_len=65536 -print_final_stats=0 \
       -artifact_prefix="$build/crashes/$t/" "$work" "fuzz/corpus/$t" \
       >"$build/fuzz_$t.log" 2>&1; then
    tail -n 60 "$build/fuzz_$t.log" >&2
    echo "fuzz_$t: failed (log: $build/fuzz_$t.log, input in $build/crashes/$t/)" >&2
    exit 1
  fi
done
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s each without a fault"
