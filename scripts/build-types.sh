#!/usr/bin/env bash
# Builds everything (libraries, tests, benchmarks) in the Release build type, with our
# warnings as errors, in build-release/. The other build types a user or packager may
# choose are built by scripts/test.sh: RelWithDebInfo (the default) plainly, Debug with
# the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
for type in Release; do
  folder="build-$(echo "$type" | tr '[:upper:]' '[:lower:]')"
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE="$type" >/dev/null
  cmake --build "$folder" -j "$jobs"
done
