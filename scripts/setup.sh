#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the project needs.
# Idempotent: packages already present are left as they are.
#   scripts/setup.sh           what the build, the tests and the benchmarks need
#   scripts/setup.sh --fuzz    that, and clang with libFuzzer for scripts/fuzz.sh
set -euo pipefail

packages=(
  g++ cmake make pkg-config git
  libicu-dev libsqlite3-dev sqlite3 libxml2-dev
  qt6-base-dev qt6-base-private-dev libgl-dev libxcb1-dev fonts-dejavu-core
  libgtest-dev googletest libcli11-dev clang-format
  xvfb openbox xdotool
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang libclang-rt-14-dev llvm-14)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
