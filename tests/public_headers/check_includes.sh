#!/usr/bin/env bash
# Checks who includes what, from the compiler's own dependency lists (-MM -MG:
# every header a file pulls in, directly or not; headers it cannot find, such
# as Qt's, are listed by name and not followed).
#
#   check_includes.sh public  CXX SOURCE
#       every public header (src/mevolt/include/mevolt/*.h) pulls in nothing
#       from src/mevolt/engine/
#   check_includes.sh clients CXX SOURCE
#       no file of src/app or src/tools pulls in anything from
#       src/mevolt/engine/, and every header of the component library they
#       name is a public one ("mevolt/encoder.h", not "mevolt/encoder/task.h")
#   check_includes.sh engine  CXX SOURCE
#       no file of src/mevolt/engine/ pulls in anything of the encoder
#       component (src/mevolt/encoder/), which is built on the engine
#
# Prints each offence and fails when there is one.
set -u
mode=$1
cxx=$2
root=$3
public="$root/src/mevolt/include"
status=0

# check_free_of FILE FOLDER WHAT: FILE pulls in nothing from src/mevolt/FOLDER/.
check_free_of() {
  local deps found
  # What the build defines for some files (the version text) is defined here
  # too, so that the compiler reads every file through.
  if ! deps=$("$cxx" -std=c++20 -DMEVOLT_VERSION='"check"' -I"$root/src" -I"$public" -I"$root/src/tools" \
      -MM -MG -x c++ "$1" 2>&1); then
    echo "${1#"$root"/}: the compiler could not read it:"
    echo "$deps" | sed 's/^/    /'
    status=1
    return
  fi
  found=$(echo "$deps" | tr ' \\' '\n\n' | grep "/mevolt/$2/")
  if [ -n "$found" ]; then
    echo "${1#"$root"/} pulls in $3:"
    echo "$found" | sed 's/^/    /'
    status=1
  fi
}

check_engine_free() { check_free_of "$1" engine "the engine's headers"; }

case "$mode" in
  public)
    headers=("$public"/mevolt/*.h)
    [ -e "${headers[0]}" ] || { echo "no public headers in $public/mevolt"; exit 1; }
    for h in "${headers[@]}"; do check_engine_free "$h"; done
    ;;
  clients)
    while IFS= read -r -d '' file; do
      check_engine_free "$file"
      while IFS= read -r name; do
        if [ ! -f "$public/$name" ]; then
          echo "${file#"$root"/} includes \"$name\", which is no public header of the component library"
          status=1
        fi
      done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(mevolt\/[^"]*\)".*/\1/p' "$file")
    done < <(find "$root/src/app" "$root/src/tools" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
    ;;
  engine)
    while IFS= read -r -d '' file; do
      check_free_of "$file" encoder "the encoder component's headers"
    done < <(find "$root/src/mevolt/engine" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
    ;;
  *)
    echo "usage: $0 public|clients|engine CXX SOURCE"
    exit 2
    ;;
esac
exit $status
