#!/usr/bin/env bash
# The installer end to end on this machine: installs what is missing (scripts/setup.sh,
# as root on a fresh Debian machine), builds the application and the sandbox tool in
# build/, makes a sandbox root (Office's group container with its registry database,
# the add-in folder with two add-ins, /Applications with the application), runs the
# installer in it without a display, answering its dialog, and shows what it did.
#   scripts/demo.sh [FOLDER]    the sandbox root, missing or empty, taken from the
#                               current folder (default: a new folder under /tmp)
# The macOS version the installer sees is QVD_SYSTEM_VERSION (default 27.0.0).
set -euo pipefail

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
}
refuse() {
  echo "demo.sh: $1" >&2
  usage >&2
  exit 2
}
# A text as one word for the shell, in single quotes.
quoted() {
  printf "'%s'" "${1//\'/\'\\\'\'}"
}
root=
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) refuse "unknown option $1" ;;
esac
if [ $# -gt 1 ]; then
  refuse "one folder at most"
fi
if [ $# -eq 1 ]; then
  # From where the user stands, before the script moves to the repository, and checked
  # before anything is installed or built: an empty folder, or a missing one that the
  # sandbox tool can make (with the folders above it).
  [ -n "$1" ] || refuse "the folder's name is empty"
  root=$(realpath -m -- "$1")
  if [ -e "$root" ]; then
    [ -d "$root" ] || refuse "$1 is not a folder; the demo needs a missing or empty folder"
    entries=$(ls -A -- "$root" 2>/dev/null) || refuse "$1 cannot be read"
    [ -z "$entries" ] || refuse "$1 is not empty; the demo needs a missing or empty folder"
  else
    above=$(dirname -- "$root")
    while [ ! -e "$above" ]; do above=$(dirname -- "$above"); done
    [ -d "$above" ] || refuse "$1 cannot be made: $above is not a folder"
  fi
fi
cd "$(dirname "$0")/.."
repository=$(pwd)

scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DQVD_SANITIZE=OFF -DQVD_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs" --target qvdinstall qvd_sandbox_tool

root=${root:-$(mktemp -d /tmp/quorvale-demo-XXXXXX)}
bundle="$repository/build/$(grep '^QVD_BUNDLE_NAME:' build/CMakeCache.txt | cut -d= -f2-).app"
echo
echo "== Sandbox"
build/qvd_sandbox make --bundle "$bundle" "$root"
installer="$root/Applications/$(basename "$bundle")/Contents/MacOS/qvdinstall"
version=${QVD_SYSTEM_VERSION:-27.0.0}

echo
echo "== The installer, as macOS $version, without a display (its dialog answered with OK)"
status=0
printf 'OK\n' | env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  QVD_ROOT="$root" USER=tester QVD_SYSTEM_VERSION="$version" "$installer" || status=$?
echo "(exit status $status)"

build/qvd_sandbox show "$root"
echo
echo "The sandbox stays in $root; run the installer there again with"
echo "  QVD_ROOT=$(quoted "$root") USER=tester QVD_SYSTEM_VERSION=$(quoted "$version") $(quoted "$installer")"
echo "look at it with"
echo "  $(quoted "$repository/build/qvd_sandbox") show $(quoted "$root")"
echo "and remove it with: rm -rf $(quoted "$root")"
