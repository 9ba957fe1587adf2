#!/usr/bin/env bash
# Runs the display tests of a test program (the suites whose names end in
# "OnDisplay") on a private X server with a window manager, as a desktop
# would: real windows, focus handed out by the manager, real mouse and key
# events. The suite that checks the screens' colours runs again as KDE users
# have them: Qt's KDE platform theme reading KDE's Breeze Dark colour scheme,
# and a high-contrast one. TAMSEL_TEST_DESKTOP_FONT (say "DejaVu Sans,13")
# gives those schemes the desktop font a KDE user may set; the plain run
# hands it to the tests to set themselves. Usage: run_on_display.sh <test
# program> [more test arguments]
set -euo pipefail

program=$1
shift

work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd lets the server take the first free display number itself, so
# runs side by side never race for one. TAMSEL_DISPLAY_SIZE (say 1024x768)
# gives the screen a laptop's size instead of the roomy default.
Xvfb -displayfd 3 -screen 0 "${TAMSEL_DISPLAY_SIZE:-1600x1000}x24" -nolisten tcp -noreset \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "run_on_display: the X server did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

# Focus and stacking come from the window manager; the tests start once it
# has announced itself on the root window.
openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
  echo "run_on_display: the window manager did not start" >&2
  cat "$work/wm.log" >&2
  exit 1
fi

# Under the leak checker the X libraries' lifelong allocations are not ours.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/display_leaks.supp"
status=0
QT_QPA_PLATFORM=xcb "$program" --gtest_filter='*OnDisplay.*' "$@" || status=$?

# A filter given by hand that leaves the screens out leaves this run out too.
for argument in "$@"; do
  case $argument in
    --gtest_filter=*ReadableScreens*) ;;
    --gtest_filter=*) exit "$status" ;;
  esac
done
# The theme reads the scheme from $XDG_CONFIG_HOME/kdeglobals on X only; the
# process must see it before it creates its QApplication. TAMSEL_TEST_KDE_SCHEMES
# names the schemes to run in; set empty, none.
for scheme in ${TAMSEL_TEST_KDE_SCHEMES-breeze-dark high-contrast}; do
  mkdir -p "$work/kde-$scheme"
  cp "$(cd "$(dirname "$0")" && pwd)/../fixtures/desktop/$scheme/kdeglobals" "$work/kde-$scheme/"
  if [ -n "${TAMSEL_TEST_DESKTOP_FONT:-}" ]; then
    sed -i "s/^\[General\]\$/[General]\nfont=${TAMSEL_TEST_DESKTOP_FONT}/" \
      "$work/kde-$scheme/kdeglobals"
  fi
  XDG_CONFIG_HOME="$work/kde-$scheme" TAMSEL_TEST_KDE_SCHEME=$scheme QT_QPA_PLATFORMTHEME=kde \
    KDE_SESSION_VERSION=5 KDE_FULL_SESSION=true QT_QPA_PLATFORM=xcb \
    "$program" --gtest_filter='ReadableScreensOnDisplay.*' "$@" || status=$?
done
exit "$status"
