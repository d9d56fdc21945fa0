#!/usr/bin/env bash
# Configures the source tree SOURCE in a fresh folder with the options given
# after it; prints CMake's output and fails when the configuration fails.
#   configure_test.sh SOURCE [-DOPTION=VALUE ...]
set -u
source_dir=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake -S "$source_dir" -B "$work" -G Ninja "$@" > "$work/log" 2>&1; then
  cat "$work/log"
  exit 1
fi
