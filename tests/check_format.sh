#!/bin/sh
# Checks that every C++ source and header of the project follows its .clang-format:
# names each file that clang-format would change and fails when there is one.
#   tests/check_format.sh SOURCE_FOLDER
set -u
top=${1:?usage: check_format.sh SOURCE_FOLDER}
cd "$top" || exit 2
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/setup.sh installs it)" >&2; exit 2; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files -co --exclude-standard -- '*.cpp' '*.h')
else
  files=$(find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
bad=
for file in $files; do
  [ -f "$file" ] || continue
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || bad="$bad $file"
done
if [ -n "$bad" ]; then
  echo "not formatted by .clang-format (run clang-format -i on them):" >&2
  for file in $bad; do echo "  $file" >&2; done
  exit 1
fi
echo "every source follows .clang-format"
