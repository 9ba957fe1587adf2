#!/usr/bin/env bash
# Builds the Debian package from the default build (already built by
# scripts/test-all.sh, or built here), then checks what it would install:
# the two programs, the launcher entry, the icon, the AppStream file and the
# probe's manual page, its dependencies, and that the launcher entry and the
# AppStream file pass their validators.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target tamsel tamsel_probe

app_id=io.github.tamsel.Tamsel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== package"
(cd build/default && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/tamsel_*.deb)
echo "built $(basename "$deb")"

fail=0
expect() { echo "package check failed: $*" >&2; fail=1; }

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for f in /usr/bin/tamsel /usr/bin/tamsel_probe \
         "/usr/share/applications/$app_id.desktop" \
         "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
         "/usr/share/metainfo/$app_id.metainfo.xml" \
         /usr/share/man/man1/tamsel_probe.1; do
  grep -qx "$f" <<<"$files" || expect "missing $f"
done
# Nothing of the tests or the benchmarks is shipped.
if grep -E '_tests$|tamsel_probe_runner_child|bench|gtest' <<<"$files"; then
  expect "test or benchmark files in the package"
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in libqt6widgets6 libsqlite3 libjemalloc2 breeze-icon-theme libqt6svg6; do
  grep -q "$d" <<<"$depends" || expect "Depends lacks $d"
done
dpkg-deb -f "$deb" Recommends | grep -q qt6-translations-l10n || expect "Recommends lacks qt6-translations-l10n"

echo "== validate the installed launcher entry and AppStream file"
dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/$app_id.desktop" || expect "desktop-file-validate"
appstreamcli validate --no-net --explain "$work/root/usr/share/metainfo/$app_id.metainfo.xml" ||
  expect "appstreamcli validate"
"$work/root/usr/bin/tamsel" --version | grep -q '^tamsel ' || expect "tamsel --version"
if command -v man >/dev/null; then
  man -l "$work/root/usr/share/man/man1/tamsel_probe.1" >/dev/null || expect "the manual page does not format"
fi

[ "$fail" -eq 0 ] && echo "package checks passed"
exit "$fail"
