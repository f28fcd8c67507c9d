#!/usr/bin/env bash
# Configures (once) and builds the one build tree that run.sh and test.sh share.
# Usage: scripts/build.sh [--asan | --tsan] [--program]
# --tsan builds a ThreadSanitizer tree of its own (build-tsan/) holding only
# what the test programs labelled "threads" need. --program builds only what
# a run of the program uses (the program, its library, frameworks, plug-ins
# and drivers), not the tests and benchmarks.
set -euo pipefail
here="${BASH_SOURCE[0]%/*}"
[ "$here" != "${BASH_SOURCE[0]}" ] || here=.
root="$here/.."
cd "$root"
root="$PWD"

build_dir=build
build_type=RelWithDebInfo
extra=()
targets=()
for option in "$@"; do
  case "$option" in
    --asan)
      # No benchmarks: the release tree already builds them, and no test
      # runs them; under the sanitizers they would only take disk and time.
      build_dir=build-asan
      build_type=Debug
      extra+=(-DKIV_SANITIZE=ON -DKIV_BUILD_BENCH=OFF)
      ;;
    --tsan)
      # Optimised: the sanitizer's every memory access check makes a debug
      # build's tests run several times slower still.
      build_dir=build-tsan
      extra+=(-DKIV_SANITIZE_THREAD=ON -DKIV_BUILD_BENCH=OFF)
      targets+=(kiv_threaded_tests)
      ;;
    --program) targets+=(kiv_program) ;;
  esac
done

# ccache only hits across fresh clones in other folders with these settings.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=time_macros
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" \
    "${launcher[@]}" "${extra[@]}" >/dev/null
fi
# The build tool itself: when nothing changed its no-op check is all there
# is to it (it also runs the configure step again when a CMake file changed).
# Its output goes to standard error (but its note that there was nothing
# to do); standard output is the tree's name.
if ! output="$(ninja -C "$build_dir" --quiet "${targets[@]}" 2>&1)"; then
  printf '%s\n' "$output" >&2
  exit 1
fi
if [ -n "$output" ] && [ "$output" != "ninja: no work to do." ]; then
  printf '%s\n' "$output" >&2
fi
echo "$build_dir"
