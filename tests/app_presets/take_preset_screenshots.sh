#!/usr/bin/env bash
# Takes the pictures of the presets in the window under a virtual X server of
# its own (display :84 unless DISPLAY_NUMBER says otherwise), in Chinese and
# in English, into docs/.
#   bash tests/app_presets/take_preset_screenshots.sh [build folder] [zh|en]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
languages=${2:-zh en}
display=:${DISPLAY_NUMBER:-84}
cmake --build "$build" --target quorvane_preset_screenshots -j 2
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp &
server=$!
trap 'kill "$server"' EXIT
sleep 1
for language in $languages; do
  DISPLAY=$display QT_QPA_PLATFORM=xcb "$build/tests/app_presets/quorvane_preset_screenshots" "$root/docs" "$language"
done
