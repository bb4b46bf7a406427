#!/bin/sh
# Redraws the resources with make_resources into a temporary folder and compares every
# file with the committed one, byte for byte.
#   tools/check_resources.sh MAKE_RESOURCES RESOURCES_FOLDER
set -eu
[ $# -eq 2 ] || { echo "usage: check_resources.sh MAKE_RESOURCES RESOURCES_FOLDER" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$1" "$out" >/dev/null
status=0
for committed in "$2"/*; do
  name=$(basename "$committed")
  if ! cmp "$committed" "$out/$name"; then
    echo "$name: redrawn, it differs from the committed one" >&2
    status=1
  fi
done
for drawn in "$out"/*; do
  [ -e "$2/$(basename "$drawn")" ] || { echo "$(basename "$drawn"): drawn but not committed" >&2; status=1; }
done
exit "$status"
