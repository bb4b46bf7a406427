#!/bin/sh
# Checks that every C++ source and header of the project follows its .clang-format:
# names each file that clang-format would change and fails when there is one. The
# files are checked in parallel, as many at a time as there are processors.
#   tests/check_format.sh SOURCE_FOLDER
set -u
top=${1:?usage: check_format.sh SOURCE_FOLDER}
cd "$top" || exit 2
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
jobs=$(nproc 2>/dev/null || echo 2)

# The sources, each name ended by a NUL, so that no name is split.
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -co --exclude-standard -- '*.cpp' '*.h'
  else
    find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
  fi
}

# Each batch names its files that clang-format would change, one a line.
bad=$(sources | xargs -0 -r -P "$jobs" -n 8 sh -c '
  for file; do
    [ -f "$file" ] || continue
    clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || printf "  %s\n" "$file"
  done' check_format) || { echo "the format check could not run" >&2; exit 2; }
if [ -n "$bad" ]; then
  echo "not formatted by .clang-format (run clang-format -i on them):" >&2
  printf '%s\n' "$bad" | sort >&2
  exit 1
fi
echo "every source follows .clang-format"
