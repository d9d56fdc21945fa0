#!/usr/bin/env bash
# Checks of the desktop entry and of the Debian package; one step per call:
#   validate-desktop ENTRY         desktop-file-validate on the entry
#   build BUILD_DIR WORK SOURCE    cpack -G DEB from BUILD_DIR into WORK, unpacked into WORK/root; a
#                                  build that is not a Release one makes a Release build of SOURCE
#                                  in WORK/../package-release first, since the package is one
#   contents WORK                  the package's files and its Depends line
#   run WORK                       each program of WORK/root/usr/bin with --version
#   lintian WORK README            lintian: no error, no warning, and each informational tag
#                                  named in the README
#   hardening WORK                 hardening-check on the four programs
#   appstream WORK                 appstreamcli validate on the software centres' entry
#   desktop WORK                   desktop-file-validate on the installed desktop entry
#   apt WORK                       installed and removed with apt, leaving nothing
# A step whose tool is missing exits with 77 (skipped) and says which package brings it.
set -uo pipefail

fail() { echo "FAIL: $*" >&2; failed=1; }
failed=0
# need TOOL PACKAGE: skipped when TOOL is missing.
need() {
  if ! command -v "$1" >/dev/null; then
    echo "$1 is missing (package $2): not checked"
    exit 77
  fi
}

case "$1" in
  validate-desktop)
    if ! command -v desktop-file-validate >/dev/null; then
      echo "desktop-file-validate is missing (package desktop-file-utils): not checked"
      exit 77
    fi
    desktop-file-validate "$2" || fail "desktop-file-validate finds faults in $2"
    ;;

  build)
    build=$(cd "$2" && pwd) work=$3 source=$4
    for tool in cpack dpkg-deb dpkg-shlibdeps; do
      if ! command -v "$tool" >/dev/null; then
        echo "$tool is missing (packages cmake, dpkg-dev): the package cannot be made here"
        exit 77
      fi
    done
    rm -rf "$work" && mkdir -p "$work"
    # The package is made from a Release build (hardened, optimised): this
    # one, or one made beside it with the same compiler cache.
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
    if [ "$type" != Release ]; then
      release="$(dirname "$work")/package-release"
      launcher=$(sed -n 's/^CMAKE_CXX_COMPILER_LAUNCHER:[A-Z]*=//p' "$build/CMakeCache.txt")
      echo "making a Release build in $release for the package"
      if ! cmake -S "$source" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMEVOLT_BUILD_TESTS=OFF \
             -DMEVOLT_BUILD_BENCH=OFF ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher -DCMAKE_C_COMPILER_LAUNCHER=$launcher} \
             >"$work/release.log" 2>&1 || ! cmake --build "$release" >>"$work/release.log" 2>&1; then
        tail -50 "$work/release.log" >&2
        fail "the Release build for the package failed (log: $work/release.log)"
        exit 1
      fi
      build=$release
    fi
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
      /usr/share/doc/quorvane/copyright /usr/share/doc/quorvane/changelog.gz
      # The window's help page shows the README, with its pictures.
      /usr/share/doc/quorvane/README.md /usr/share/doc/quorvane/docs/main-window.png
      /usr/share/metainfo/org.example.quorvane.metainfo.xml
      /usr/share/kio/servicemenus/quorvane-convert.desktop
    )
    for size in 16 32 48 64 128 256; do expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/quorvane.png"); done
    for page in quorvane mevolt-convert mevolt-info mevolt-libs; do
      expected+=("/usr/share/man/man1/$page.1.gz" "/usr/share/bash-completion/completions/$page"
                 "/usr/share/zsh/vendor-completions/_$page" "/usr/share/fish/vendor_completions.d/$page.fish")
    done
    # Every picture the help page's README shows.
    readme="$work/root/usr/share/doc/quorvane/README.md"
    if [ -f "$readme" ]; then
      pictures=$(grep -oE '\]\(docs/[^)]+\.png\)' "$readme" | sed -E 's#^\]\((.*)\)$#\1#' | sort -u)
      [ -n "$pictures" ] || fail "the packaged README shows no picture"
      for picture in $pictures; do expected+=("/usr/share/doc/quorvane/$picture"); done
    fi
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

  lintian)
    work=$2 readme=$3
    need lintian lintian
    deb=$(ls "$work"/quorvane_*.deb)
    report=$(lintian --display-info --tag-display-limit 0 "$deb" 2>&1)
    echo "$report"
    grep -E '^[EW]: ' <<<"$report" && fail "lintian finds errors or warnings in the package"
    # Each informational tag left is explained in the README.
    for tag in $(sed -n 's/^I: [^ ]* [^ ]*: \([^ ]*\).*/\1/p' <<<"$report" | sort -u); do
      grep -qF "\`$tag\`" "$readme" || fail "lintian's informational tag $tag is not explained in the README"
    done
    ;;

  hardening)
    work=$2
    need hardening-check devscripts
    # Control-flow protection cannot be had on Debian 12: its C library's
    # start files lack the mark, and a program takes it only when every part
    # has it (Debian's own ls and bash fail that check there too).
    nocf=
    if [ "$(. /etc/os-release && echo "$VERSION_ID")" = 12 ]; then nocf=--nocfprotection; fi
    for program in quorvane mevolt-convert mevolt-info mevolt-libs; do
      hardening-check $nocf "$work/root/usr/bin/$program" || fail "$program is not built with the distribution's hardening"
    done
    ;;

  appstream)
    work=$2
    need appstreamcli appstream
    # Offline: the screenshots' addresses are not fetched.
    appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/org.example.quorvane.metainfo.xml" ||
      fail "appstreamcli finds faults in the software centres' entry"
    ;;

  desktop)
    work=$2
    need desktop-file-validate desktop-file-utils
    desktop-file-validate "$work/root/usr/share/applications/quorvane.desktop" ||
      fail "desktop-file-validate finds faults in the installed desktop entry"
    ;;

  apt)
    work=$2
    if [ "$(id -u)" -ne 0 ]; then
      echo "installing a package needs root, and this is not root: not checked"
      exit 77
    fi
    need apt-get apt
    deb=$(ls "$work"/quorvane_*.deb)
    # One installation at a time on this machine, whichever build runs it.
    exec 9>/tmp/quorvane-package-test.lock
    flock 9
    if dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep -q installed; then
      echo "quorvane is installed on this machine already: its installation is left alone, not checked"
      exit 77
    fi
    files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's#^\./#/#')
    if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "$deb" >"$work/apt.log" 2>&1; then
      cat "$work/apt.log" >&2
      fail "apt-get cannot install the package"
      exit 1
    fi
    /usr/bin/mevolt-convert --version || fail "the installed mevolt-convert does not run"
    [ -f /usr/share/bash-completion/completions/mevolt-convert ] || fail "the bash completion is not installed"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q -o DPkg::Lock::Timeout=300 quorvane >>"$work/apt.log" 2>&1 ||
      fail "apt-get cannot remove the package"
    for file in $files; do
      [ ! -e "$file" ] || fail "$file is left after the package was removed"
    done
    ! dpkg-query -W -f='${Status}' quorvane 2>/dev/null | grep -q installed || fail "quorvane is still installed"
    ;;

  *)
    echo "usage: $0 validate-desktop|build|contents|run|lintian|hardening|appstream|desktop|apt ..." >&2
    exit 2
    ;;
esac
exit $failed
