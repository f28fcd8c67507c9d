#!/usr/bin/env bash
# Installs what is missing, builds the program, and runs Kiv on the given
# files (a bundled example when none is given). When nothing is missing and
# nothing changed it is quick: the package check stands on its stamp, and
# the build is the build tool's no-op check of what the program uses.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/setup.sh"
build_dir="$("$root/scripts/build.sh" --program)"
if [ "$#" -eq 0 ]; then
  set -- "$root/examples/hello.kivpat"
fi
exec "$root/$build_dir/bin/kiv" "$@"
