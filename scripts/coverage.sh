#!/usr/bin/env bash
# Source coverage of the firmware over the whole test suite: runs every test
# with S3CEV40_COVERAGE_DIR set (each board a test fixture makes writes an
# lcov tracefile), merges them with `lcov -a` into build/coverage/firmware.info
# and renders that with genhtml into build/coverage/html/ (open index.html).
#
#   scripts/coverage.sh              build into build/ (or BUILD_DIR), then measure
#   scripts/coverage.sh --no-build   measure what is built (the CMake target
#                                    `coverage` runs it so: cmake --build build --target coverage)
#   JOBS=4 scripts/coverage.sh       ctest on 4 cores (default: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
if [ "${1:-}" != "--no-build" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
fi
for tool in lcov genhtml; do
  command -v "$tool" >/dev/null || { echo "coverage: $tool is missing (scripts/setup.sh installs lcov)" >&2; exit 1; }
done
out="$(cd "$build" && pwd)/coverage"
rm -rf "$out"
mkdir -p "$out/runs"
(cd "$build" && S3CEV40_COVERAGE_DIR="$out/runs" ctest -j "$jobs" --output-on-failure >"$out/ctest.log") ||
  { echo "coverage: tests failed (see $out/ctest.log)" >&2; exit 1; }
shopt -s nullglob
runs=("$out"/runs/*.info)
[ ${#runs[@]} -gt 0 ] || { echo "coverage: no test wrote a tracefile" >&2; exit 1; }
# lcov -a merges the runs, a few hundred at a time (each -a names one file).
parts=()
for ((i = 0; i < ${#runs[@]}; i += 200)); do
  args=()
  for f in "${runs[@]:i:200}"; do args+=(-a "$f"); done
  part="$out/part-$i.info"
  lcov -q "${args[@]}" -o "$part"
  parts+=(-a "$part")
done
lcov -q "${parts[@]}" -o "$out/firmware.info"
rm -f "$out"/part-*.info
genhtml -q "$out/firmware.info" -o "$out/html"
lcov --summary "$out/firmware.info" 2>&1 | grep -E "lines|functions"
echo "coverage: ${#runs[@]} runs merged into $out/firmware.info; report in $out/html/index.html"
