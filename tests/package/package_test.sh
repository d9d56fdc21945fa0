#!/usr/bin/env bash
# Checks of the desktop entry and of the Debian package; one step per call:
#   validate-desktop ENTRY         desktop-file-validate on the entry
#   build BUILD_DIR WORK           cpack -G DEB from BUILD_DIR into WORK, unpacked into WORK/root
#   contents WORK MAN_PAGES(yes|no) the package's files and its Depends line
#   run WORK                       each program of WORK/root/usr/bin with --version
set -uo pipefail

fail() { echo "FAIL: $*" >&2; failed=1; }
failed=0

case "$1" in
  validate-desktop)
    if ! command -v desktop-file-validate >/dev/null; then
      echo "desktop-file-validate is missing (package desktop-file-utils): not checked"
      exit 77
    fi
    desktop-file-validate "$2" || fail "desktop-file-validate finds faults in $2"
    ;;

  build)
    build=$2 work=$3
    for tool in cpack dpkg-deb dpkg-shlibdeps; do
      if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing (packages cmake, dpkg-dev): the package cannot be made here"
        exit 77
      fi
    done
    rm -rf "$work" && mkdir -p "$work"
    # The installed tree of this build, as it is: nothing is built again.
    if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >cpack.log 2>&1); then
      cat "$work/cpack.log" >&2
      fail "cpack could not make the package"
      exit 1
    fi
    debs=("$work"/quorvane_*.deb)
    [ -f "${debs[0]}" ] || { cat "$work/cpack.log" >&2; fail "no quorvane_*.deb in $work"; exit 1; }
    dpkg-deb -x "${debs[0]}" "$work/root" || fail "dpkg-deb -x cannot unpack ${debs[0]}"
    ;;

  contents)
    work=$2
    deb=$(ls "$work"/quorvane_*.deb)
    files=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's#^\./#/#')
    expected=(
      /usr/bin/quorvane /usr/bin/mevolt-convert /usr/bin/mevolt-info /usr/bin/mevolt-libs
      /usr/share/quorvane/默认.skn
      /usr/share/quorvane/presets/02-mp4-h264-720p.json /usr/share/quorvane/presets/40-copy.json
      /usr/share/applications/quorvane.desktop
      /usr/share/icons/hicolor/scalable/apps/quorvane.svg
    )
    for size in 16 32 48 64 128 256; do expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/quorvane.png"); done
    for page in quorvane mevolt-convert mevolt-info mevolt-libs; do expected+=("/usr/share/man/man1/$page.1.gz"); done
    for file in "${expected[@]}"; do
      grep -qxF "$file" <<<"$files" || fail "the package lacks $file"
    done
    # Only the programs go into bin: no test, benchmark or fuzz program.
    extra=$(grep '^/usr/bin/.' <<<"$files" | grep -vxE '/usr/bin/(quorvane|mevolt-convert|mevolt-info|mevolt-libs)')
    [ -z "$extra" ] || fail "programs that do not belong in the package: $extra"

    [ "$(dpkg-deb -f "$deb" Package)" = quorvane ] || fail "the package is not named quorvane"
    [ "$(dpkg-deb -f "$deb" Section)" = video ] || fail "the package's section is not video"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "the architecture is not this machine's"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # Every library the loader opens, the font of the captions, Qt's own
    # translations, and what the linker recorded (Qt 6, the C library), each
    # with a lower bound.
    for package in libavcodec59 libavdevice59 libavfilter8 libavformat59 libavutil57 libswresample4 libswscale6 \
                   fonts-wqy-microhei qt6-qpa-plugins qt6-translations-l10n libqt6core6 libqt6gui6 libqt6widgets6 libc6; do
      grep -qE "(^|, )$package(:[a-z0-9]+)? \(>= [^)]+\)" <<<"$depends" || fail "Depends lacks $package with its version"
    done
    ;;

  run)
    work=$2
    root="$work/root"
    for program in quorvane mevolt-convert mevolt-info mevolt-libs; do
      # The window program must answer without opening a window; a window
      # that opens anyway is ended by the time limit.
      output=$(QT_QPA_PLATFORM=offscreen timeout 10 "$root/usr/bin/$program" --version 2>&1)
      status=$?
      [ $status -eq 0 ] && [ -n "$output" ] || fail "$program --version from the unpacked package ended with $status: $output"
    done
    # The installed tree's built-in presets, found from its bin folder.
    presets=$(XDG_CONFIG_HOME="$work/no-config" "$root/usr/bin/mevolt-convert" --list-presets 2>&1)
    grep -q '^phone  ' <<<"$presets" || fail "mevolt-convert --list-presets from the unpacked package lacks the built-in presets: $presets"
    ;;

  *)
    echo "usage: $0 validate-desktop|build|contents|run ..." >&2
    exit 2
    ;;
esac
exit $failed
