#!/usr/bin/env bash
# Installs what is missing, builds, and runs Kiv on the given files
# (a bundled example when none is given).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/setup.sh"
build_dir="$("$root/scripts/build.sh" | tail -n 1)"
if [ "$#" -eq 0 ]; then
  set -- "$root/examples/hello.kivpat"
fi
exec "$root/$build_dir/bin/kiv" "$@"
