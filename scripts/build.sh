#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds, and then starts the program ("run") or
# runs the tests ("test").
#   bash scripts/build.sh run     build (Release) and start the program
#   bash scripts/build.sh test    build (Debug) and run every test
set -euo pipefail

mode=${1:-run}
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build g++ pkg-config
  libavcodec-dev libavformat-dev libavfilter-dev libavdevice-dev libavutil-dev libswscale-dev libswresample-dev
  libmfx-dev nlohmann-json3-dev
  qt6-base-dev qt6-tools-dev qt6-l10n-tools googletest libgtest-dev xvfb xauth fonts-wqy-microhei dbus-daemon
  dpkg-dev file desktop-file-utils qt6-qpa-plugins qt6-translations-l10n
  lintian devscripts appstream zsh fish
  slurmctld slurmd slurm-client munge
  man-db
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

jobs=$(nproc)

case "$mode" in
  run)
    install_packages
    cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEVOLT_BUILD_TESTS=OFF
    cmake --build "$root/build/release" -j "$jobs"
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "Quorvane is a desktop program and needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
      echo "Start it from a desktop session, or convert files on the command line with" >&2
      echo "  $root/build/release/src/tools/mevolt-convert" >&2
      exit 1
    fi
    exec "$root/build/release/src/app/quorvane"
    ;;
  test)
    install_packages
    cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug
    cmake --build "$root/build/test" -j "$jobs"
    ctest --test-dir "$root/build/test" --output-on-failure -j "$jobs" --timeout 600
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
