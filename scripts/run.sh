#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop app over the
# user's own histories; without a display, lists them with the probe instead.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
# Only the two programs: the test suites are not needed to start the app.
cmake --build --preset default -j "$(nproc)" --target tamsel tamsel_probe
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): running tamsel_probe's session listing instead of the app."
  exec build/default/bin/tamsel_probe "$@"
fi
exec build/default/bin/tamsel "$@"
