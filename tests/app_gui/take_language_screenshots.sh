#!/usr/bin/env bash
# Photographs the option dialog's pages and the main window's log, in Chinese
# and in English, on a virtual X server of its own, and writes the pictures
# to docs/ (option-dialog-format-page-zh.png, main-window-log-details-en.png ...).
#   bash tests/app_gui/take_language_screenshots.sh [build folder] [display number]
#   (defaults: build, 83)
# Needs Xvfb, xwd (x11-apps) and convert (imagemagick).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
display=${2:-83}
for tool in Xvfb xwd convert; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install xvfb x11-apps imagemagick)" >&2; exit 1; }
done
cmake --build "$build" --target quorvane_language_screenshots -j 2

Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
[ -e "/tmp/.X11-unix/X$display" ] || { echo "the virtual X server :$display did not start" >&2; exit 1; }

for language in zh en; do
  coproc shots { DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$build/tests/app_gui/quorvane_language_screenshots" "$language"; }
  program=$shots_PID
  # Copies of the pipes: bash drops the coprocess's own once it ends.
  exec {from}<&"${shots[0]}" {to}>&"${shots[1]}"
  while read -r word name window <&"$from"; do
    [ "$word" = SCENE ] || continue
    xwd -silent -display ":$display" -id "$window" | convert xwd:- "$root/docs/$name.png"
    echo "wrote docs/$name.png"
    echo next >&"$to"
  done
  exec {from}<&- {to}>&-
  wait "$program"
done
