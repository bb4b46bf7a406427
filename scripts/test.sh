#!/usr/bin/env bash
# Installs what is missing, builds the project and runs its tests.
#   scripts/test.sh              plain build (RelWithDebInfo) in build/
#   scripts/test.sh --sanitize   AddressSanitizer and UndefinedBehaviorSanitizer in a Debug
#                                build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build=build
type=RelWithDebInfo
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=ON
  build=build-asan
  type=Debug
fi

scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$type" -DQVD_SANITIZE="$sanitize" -DQVD_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$jobs"
