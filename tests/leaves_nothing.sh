#!/bin/sh
# Runs a test's command with a temporary folder (TMPDIR) and a runtime folder
# (XDG_RUNTIME_DIR, which Qt would otherwise make in the temporary folder) of its own,
# and fails when the command leaves anything in the temporary folder.
#   tests/leaves_nothing.sh COMMAND [ARGUMENT ...]
set -u
scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/tmp" "$scratch/runtime" || exit 2
TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/runtime" "$@"
status=$?
left=$(ls -A "$scratch/tmp")
if [ -n "$left" ]; then
  printf '%s: left behind in the temporary folder:\n%s\n' "$1" "$left" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
