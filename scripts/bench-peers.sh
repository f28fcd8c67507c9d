#!/usr/bin/env bash
# Installs the peers the benchmarks compare with (Pure Data's pd and the
# hyperfine timer). For benchmarking only: the project's set-up and CI do
# not need them, and a benchmark without pd says so and goes on without it.
set -euo pipefail
if command -v pd >/dev/null 2>&1 && command -v hyperfine >/dev/null 2>&1; then
  exit 0
fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq puredata-core hyperfine
