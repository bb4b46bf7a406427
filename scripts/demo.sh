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
root=
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) echo "demo.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "demo.sh: one folder at most" >&2; usage >&2; exit 2
fi
if [ $# -eq 1 ]; then
  # From where the user stands, before the script moves to the repository.
  root=$(realpath -m -- "$1")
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
echo "  QVD_ROOT='$root' USER=tester '$installer'"
echo "look at it with"
echo "  '$repository/build/qvd_sandbox' show '$root'"
echo "and remove it with: rm -rf '$root'"
