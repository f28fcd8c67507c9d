#!/usr/bin/env bash
# By hand, not in CI: builds a coverage tree (build-coverage/), runs every
# test, and lists the exported names (tests/exports/*.exports) that no test
# reaches: each family's functions that never ran, then their count.
# Variables (exported data) are not counted. Needs gcovr (Debian: apt-get
# install gcovr); setup.sh does not install it.
# Usage: scripts/coverage.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
command -v gcovr >/dev/null || { echo "coverage.sh: gcovr is missing (apt-get install gcovr)" >&2; exit 1; }

dir=build-coverage
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="--coverage -O0" -DCMAKE_CXX_FLAGS="--coverage -O0" \
    -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
fi
cmake --build "$dir" -- --quiet
# Objects of sources no longer built (moved or removed files) would clash
# with the live ones: they go, and so do notes files left without object.
ninja -C "$dir" -t cleandead >/dev/null
find "$dir" -name '*.gcno' | while read -r notes; do
  [ -f "${notes%.gcno}.o" ] || rm -f "$notes"
done
find "$dir" -name '*.gcda' -delete
# The coverage counters' own names are exported too: that test cannot pass
# here, and nothing else is left out.
(cd "$dir" && ctest -j "$(nproc)" -E '^Exports\.NothingUnlistedIsExported$' >/dev/null) ||
  echo "coverage.sh: some tests failed; the list below still counts what ran" >&2
# Concurrent test processes can leave a branch count gcov prints as
# negative; those lines are passed over.
gcovr -r . --object-directory "$dir" --gcov-ignore-parse-errors --json -o "$dir/coverage.json" \
  -f platform/ -f kernel/ -f plugins/ -f patcher/ -f objects/ -f app/ -f externals/ \
  -f graphics/ -f ui/ -f browser/ -f web/ 2>/dev/null

python3 - "$dir/coverage.json" tests/exports <<'EOF'
import glob, json, os, sys
calls = {}
for f in json.load(open(sys.argv[1]))['files']:
    for fn in f.get('functions', []):
        calls[fn['name']] = max(calls.get(fn['name'], 0), fn['execution_count'])
total = 0
for path in sorted(glob.glob(os.path.join(sys.argv[2], '*.exports'))):
    names = [l.strip() for l in open(path) if l.strip() and not l.startswith('#')]
    uncalled = [n for n in names if calls.get(n) == 0]
    if uncalled:
        print(f"{os.path.basename(path)[:-8]}: {' '.join(uncalled)}")
    total += len(uncalled)
print(f"{total} exported functions no test calls")
EOF
