#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer build, and runs
# every test in both. Exits non-zero when any build step or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
# Compiler cache entries name paths relative to the checkout, so a fresh clone
# in another folder (as CI makes) reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
for preset in default asan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  QT_QPA_PLATFORM=offscreen ctest --preset "$preset" -j "$jobs"
done
