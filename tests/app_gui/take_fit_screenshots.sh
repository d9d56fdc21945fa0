#!/usr/bin/env bash
# Takes the README's pictures of outputs that fit under a virtual X server,
# in Chinese and in English: docs/fit-dialog-{zh,en}.png (the option dialog
# with "Fit in 25.0 MB") and docs/fit-list-{zh,en}.png (the rows' estimated
# and real sizes, the estimates against the free space).
#   bash tests/app_gui/take_fit_screenshots.sh [build folder]   (default: build-gui)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-gui}
cmake --build "$build" --target quorvane_fit_screenshots -j 2
for language in zh en; do
  xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/app_gui/quorvane_fit_screenshots" "$root/docs" "$language"
done
