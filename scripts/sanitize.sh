#!/usr/bin/env bash
# Builds the host side (board, command, tools, tests) with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-asan (-DS3CEV40_SANITIZE=ON) and runs
# every test there. Fails on a failing test and on any sanitizer report, also
# one from a child process whose exit status its test does not look at: every
# report is written to build-asan/sanitizer-reports/ and printed at the end.
# Leaks inside system libraries are suppressed by scripts/lsan.supp only.
# Extra arguments go to ctest (e.g. -R Soak).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build=build-asan
jobs="$(nproc)"
[ "$jobs" -le 8 ] || jobs=8
# -O1 and line tables only (-g1, enough for the reports' stacks): under the
# sanitizers they take half the compile time of -O2 -g, and the tests run
# about as fast.
cmake -S . -B "$build" -DS3CEV40_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null
reports="$root/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
# The window draws through SDL's software renderer onto a plain X11 surface:
# SDL would otherwise load the system's GL driver and unload it before the
# leak check, which leaves the blocks that driver still held reported as
# leaks with no module to name them by (nothing a suppression can match).
# The project's window code runs the same either way.
export SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0
# The soak is hours of virtual time by design; here it runs half an hour
# (three of its checks), which is the longest test of the run as it is.
export S3CEV40_SOAK_HOURS="${S3CEV40_SOAK_HOURS:-0.5}"
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" "$@") || status=$?
shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
  for f in "${found[@]}"; do
    echo "---- $f" >&2
    cat "$f" >&2
  done
  echo "sanitize: ${#found[@]} sanitizer report(s), above" >&2
  exit 1
fi
[ "$status" -eq 0 ] || { echo "sanitize: tests failed" >&2; exit "$status"; }
echo "sanitize: every test passed without a sanitizer report"
