#!/usr/bin/env bash
# Takes the README's screenshots under a virtual X server, in Chinese and in
# English, and writes them to docs/: main-window.png (a batch under way) and
# main-window-large.png (the same at 1600x1000), main-window-columns.png (the
# list's last columns), main-window-menu.png (the Edit menu open),
# option-dialog.png and option-dialog-large.png, and the same with -en for
# English.
#   bash tests/app_gui/take_screenshots.sh [build folder] [zh|en]
#   (default: build-gui, both languages)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-gui}
languages=${2:-zh en}
cmake --build "$build" --target quorvane_screenshots -j 2
for language in $languages; do
  xvfb-run -a -s "-screen 0 1920x1200x24" "$build/tests/app_gui/quorvane_screenshots" "$root/docs" "$language"
done
