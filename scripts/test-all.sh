#!/usr/bin/env bash
# Installs what is missing, builds the normal and the sanitizer build, and runs
# every test in both. Exits non-zero when any build step or test fails.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each step says how long it took, so a slow run shows where its time went.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "== $name"
  "$@"
  echo "== $name took $((SECONDS - start)) s"
}
step "packages" bash scripts/install-deps.sh

jobs=$(nproc)
# Compiler cache entries name paths relative to the checkout, so a fresh clone
# in another folder (as CI makes) reuses what an earlier build compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
for preset in default asan; do
  step "$preset build" bash -c 'cmake --preset "$0" >/dev/null && cmake --build --preset "$0" -j "$1"' "$preset" "$jobs"
  step "$preset tests" env QT_QPA_PLATFORM=offscreen ctest --preset "$preset" -j "$jobs"
done
