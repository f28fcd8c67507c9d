#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
# Usage: ./test.sh [--asan] [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/setup.sh"
mode=()
if [ "${1:-}" = "--asan" ]; then mode+=(--asan); shift; fi
build_dir="$("$root/scripts/build.sh" "${mode[@]}" | tail -n 1)"
cd "$root/$build_dir"
exec ctest --output-on-failure --no-tests=error -j "$(nproc)" "$@"
