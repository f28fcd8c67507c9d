#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through ctest.
# Usage: ./test.sh [--asan | --tsan] [ctest arguments...]
# --tsan runs the tests that use more than one thread (label "threads")
# under ThreadSanitizer; a race, a lock-order inversion or a sanitizer
# error fails the test that met it.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/setup.sh"
mode=()
select=()
if [ "${1:-}" = "--asan" ]; then
  mode+=(--asan)
  shift
  # Redzones of 32 bytes rather than 16: the leak checker's runtime takes a
  # thread-local block that starts 16 bytes past a page boundary for one
  # with a header before it, reads a start and size from that "header", and
  # crashes scanning them at exit. The allocator's 16-byte redzone put a
  # plug-in's thread-local blocks there about one test program in sixty.
  # Wider redzones only catch more; options given by the caller still win.
  export ASAN_OPTIONS="redzone=32 ${ASAN_OPTIONS:-}"
  # The checks of the sources (label "source") find the same in every
  # tree: the release tree runs them.
  select+=(-LE source)
fi
if [ "${1:-}" = "--tsan" ]; then
  mode+=(--tsan)
  select+=(-L threads)
  shift
  # halt_on_error: the first report ends the test, failed, with its stacks.
  # The suppressions file lists each report a test makes on purpose.
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/support/tsan.supp ${TSAN_OPTIONS:-}"
fi
build_dir="$("$root/scripts/build.sh" "${mode[@]}" | tail -n 1)"
cd "$root/$build_dir"
exec ctest --output-on-failure --no-tests=error -j "$(nproc)" "${select[@]}" "$@"
