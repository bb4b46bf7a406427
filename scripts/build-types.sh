#!/usr/bin/env bash
# Builds everything (libraries, tests, benchmarks) in the other build types that a
# user or packager may choose, Debug and Release, with our warnings as errors; the
# tests run in the default RelWithDebInfo build (scripts/test.sh). Build folders:
# build-debug/ and build-release/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
for type in Debug Release; do
  folder="build-$(echo "$type" | tr '[:upper:]' '[:lower:]')"
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE="$type" >/dev/null
  cmake --build "$folder" -j "$jobs"
done
