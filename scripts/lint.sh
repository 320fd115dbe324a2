#!/usr/bin/env bash
# Checks the C and C++ sources the project tracks: every file formatted as
# its .clang-format says (the root one for the host side, firmware/'s for
# the firmware), and clang-tidy's checks of .clang-tidy clean on the host
# side's code. Fails when a file is out of format (listing every such file,
# with the changes clang-format would make) or on any finding.
#   scripts/lint.sh          check format and run clang-tidy
#   scripts/lint.sh --fix    reformat the tree in place, then check
# clang-tidy reads build/compile_commands.json: build first (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
case "${1:-}" in
  '') ;;
  --fix) fix=1 ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "usage: $0 [--fix]" >&2; exit 2; }
scripts/setup.sh
# One clang-format release formats the same way: the styles are checked with 14.
format=clang-format-14
tidy=run-clang-tidy-14
mapfile -t sources < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.hpp')
if [ "$fix" -eq 1 ]; then
  "$format" -i "${sources[@]}"
fi
bad=()
for f in "${sources[@]}"; do
  "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  for f in "${bad[@]}"; do
    diff -u "$f" <("$format" "$f") --label "$f" --label "$f (formatted)" || true
  done >&2
  echo "lint: ${#bad[@]} file(s) not formatted: ${bad[*]}" >&2
  echo "lint: scripts/lint.sh --fix formats them" >&2
  exit 1
fi
echo "lint: ${#sources[@]} files formatted"
[ -f build/compile_commands.json ] || { echo "lint: no build/compile_commands.json: run scripts/build.sh first" >&2; exit 2; }
log=build/clang-tidy.log
# The build's flags are GCC's: clang's tools are told to pass over the
# warning options only GCC knows.
if ! "$tidy" -quiet -clang-tidy-binary clang-tidy-14 -p build -j "$(nproc)" \
     -extra-arg=-Wno-unknown-warning-option \
     "^$PWD/(app|board|tools)/" >"$log" 2>&1; then
  grep -E -A3 '(warning|error):' "$log" | sed 's/\x1b\[[0-9;]*m//g' >&2 || tail -n 40 "$log" >&2
  echo "lint: clang-tidy found faults (log: $log)" >&2
  exit 1
fi
echo "lint: clang-tidy found nothing"
