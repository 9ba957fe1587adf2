#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
if [ -x build/default/bin/tamsel_probe ]; then
  exec build/default/bin/tamsel_probe "$@"
fi
exec build/default/bin/tamsel_core_tests --gtest_brief=1
