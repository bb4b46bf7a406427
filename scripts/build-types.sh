#!/usr/bin/env bash
# Builds the libraries and tests in the Release build type, with our warnings as errors,
# in build-release/, and runs the tests there: the optimiser of a release build may
# show faults (and warnings) that the other build types do not. The benchmarks are
# built and their argument checks run by scripts/test.sh. The other build types a user
# or packager may choose are built by scripts/test.sh: RelWithDebInfo (the default)
# plainly, Debug with the sanitizers.
#   scripts/build-types.sh          the Release build in build-release/ and its tests
#   scripts/build-types.sh --help   this text
# Any other argument is refused (status 2) before anything is done.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
}
refuse() {
  echo "build-types.sh: $1" >&2
  usage >&2
  exit 2
}

case "$#:${1:-}" in
  0:) ;;
  1:-h|1:--help) usage; exit 0 ;;
  1:-*) refuse "unknown option $1" ;;
  1:*) refuse "unknown argument \"$1\"" ;;
  *) refuse "one option at most, not $#" ;;
esac

scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
for type in Release; do
  folder="build-$(echo "$type" | tr '[:upper:]' '[:lower:]')"
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE="$type" -DQVD_BUILD_TESTS=ON -DQVD_BUILD_BENCH=OFF \
    >/dev/null
  cmake --build "$folder" -j "$jobs"
  ctest --test-dir "$folder" --output-on-failure -j "$jobs"
done
