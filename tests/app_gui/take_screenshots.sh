#!/usr/bin/env bash
# Takes the README's screenshots under a virtual X server and writes them to
# docs/main-window.png and docs/option-dialog.png.
#   bash tests/app_gui/take_screenshots.sh [build folder]   (default: build-gui)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-gui}
cmake --build "$build" --target quorvane_screenshots -j 2
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/app_gui/quorvane_screenshots" "$root/docs"
