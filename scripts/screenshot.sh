#!/usr/bin/env bash
# Makes the front page's picture, docs/images/main-window.png: the main window
# over a small generated history (the benchmarks' corpus generator, never
# anyone's own), on a private X server with a window manager as a desktop
# has, opened on a search result so the sidebar, the session list and a
# session's messages all show. Every wait is for a state (the window mapped,
# its picture settled), each with a deadline.
# Usage: scripts/screenshot.sh [build folder] (default build/default; it needs
# the targets tamsel, tamsel_probe and make_corpus)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
out=docs/images/main-window.png
# The seed and scale fix the history, so this project is always in it and
# holds several sessions; TAMSEL_SCREENSHOT_QUERY picks another result.
query=${TAMSEL_SCREENSHOT_QUERY:-project:harbor-api}

for program in tamsel tamsel_probe make_corpus; do
  if [ ! -x "$build/bin/$program" ]; then
    echo "screenshot: $build/bin/$program is not built" \
      "(cmake --build --preset default --target tamsel tamsel_probe make_corpus)" >&2
    exit 1
  fi
done
# Beyond what the display tests need (scripts/install-deps.sh): xdotool for
# the keys and ImageMagick's import for the pictures.
for tool in Xvfb openbox xprop xdotool import; do
  command -v "$tool" >/dev/null ||
    { echo "screenshot: $tool is missing (apt-get install xvfb openbox x11-utils xdotool imagemagick)" >&2; exit 1; }
done
bin=$(cd "$build/bin" && pwd)

work=$(mktemp -d)
xvfb_pid=
wm_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A home of its own: the history, the index and the settings all live in it,
# and nothing of the user's XDG folders points elsewhere.
home=$work/home
mkdir -p "$home"
run_as_guest() {
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u TAMSEL_INDEX_PATH \
    HOME="$home" XDG_RUNTIME_DIR="$work" "$@"
}
"$bin/make_corpus" --home "$home" --scale 0.004 --seed 7 >"$work/corpus.log"
run_as_guest "$bin/tamsel_probe" --refresh-index >"$work/refresh.log"
# The welcome sheet was seen: the window opens on the library.
mkdir -p "$home/.config/Tamsel"
printf '[General]\nhasCompletedOnboarding=true\n' >"$home/.config/Tamsel/Tamsel.conf"

# -displayfd lets the server take the first free display number itself.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "screenshot: the X server did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export DISPLAY

openbox --sm-disable >"$work/wm.log" 2>&1 &
wm_pid=$!
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" ||
  { echo "screenshot: the window manager did not start" >&2; exit 1; }

# Motion off, so a settled picture is the final one.
run_as_guest QT_QPA_PLATFORM=xcb TAMSEL_REDUCE_MOTION=1 LANG=C.UTF-8 \
  "$bin/tamsel" >"$work/app.log" 2>&1 &
app_pid=$!

window=
for _ in $(seq 600); do
  kill -0 "$app_pid" 2>/dev/null || { echo "screenshot: tamsel ended" >&2; cat "$work/app.log" >&2; exit 1; }
  window=$(xdotool search --onlyvisible --pid "$app_pid" --name 'Tamsel' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: no window was shown" >&2; exit 1; }

# The window has settled when three captures in a row, a fifth of a second
# apart, are alike: it lays itself out and is idle until something changes.
settle() {
  local what=$1 previous="" current alike=0
  for _ in $(seq 300); do
    current=$(import -window "$window" rgb:- 2>/dev/null | md5sum)
    if [ "$current" = "$previous" ]; then
      alike=$((alike + 1))
      [ "$alike" -ge 2 ] && return 0
    else
      alike=0
    fi
    previous=$current
    sleep 0.2
  done
  echo "screenshot: the window did not settle $what" >&2
  exit 1
}

settle "after it opened"
xdotool windowactivate --sync "$window"
xdotool key --clearmodifiers ctrl+f
settle "after the search panel opened"
xdotool type --delay 20 "$query"
settle "after the search answered"
xdotool key --clearmodifiers Return
settle "after the result opened"

mkdir -p "$(dirname "$out")"
# A palette of 256 colours keeps the picture small; the interface's flat
# colours lose nothing to it.
import -window "$window" -strip -colors 256 "PNG8:$out"
echo "screenshot: wrote $out ($(stat -c %s "$out") bytes)"
