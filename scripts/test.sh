#!/usr/bin/env bash
# Installs what is missing, builds the project and runs its tests.
#   scripts/test.sh              plain build (RelWithDebInfo) in build/
#   scripts/test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer in a Debug
#                                build in build-asan/
#   scripts/test.sh --help       this text
# Any other argument is refused (status 2) before anything is done.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
}
refuse() {
  echo "test.sh: $1" >&2
  usage >&2
  exit 2
}

sanitize=OFF
build=build
type=RelWithDebInfo
case "$#:${1:-}" in
  0:) ;;
  1:--sanitize)
    sanitize=ON
    build=build-asan
    type=Debug ;;
  1:-h|1:--help) usage; exit 0 ;;
  1:-*) refuse "unknown option $1" ;;
  1:*) refuse "unknown argument \"$1\"" ;;
  *) refuse "one option at most, not $#" ;;
esac

scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$type" -DQVD_SANITIZE="$sanitize" -DQVD_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$jobs"
