#!/usr/bin/env bash
# Configures (once) and builds the one build tree that run.sh and test.sh share.
# Usage: scripts/build.sh [--asan | --tsan]
# --tsan builds a ThreadSanitizer tree of its own (build-tsan/) holding only
# what the test programs labelled "threads" need.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

build_dir=build
build_type=RelWithDebInfo
extra=()
targets=()
if [ "${1:-}" = "--asan" ]; then
  build_dir=build-asan
  build_type=Debug
  extra+=(-DKIV_SANITIZE=ON)
elif [ "${1:-}" = "--tsan" ]; then
  # Optimised: the sanitizer's every memory access check makes a debug
  # build's tests run several times slower still.
  build_dir=build-tsan
  extra+=(-DKIV_SANITIZE_THREAD=ON -DKIV_BUILD_BENCH=OFF)
  targets+=(--target kiv_threaded_tests)
fi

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
cmake --build "$build_dir" "${targets[@]}" -- --quiet | { grep -v "^ninja: no work to do" || true; } >&2
echo "$build_dir"
