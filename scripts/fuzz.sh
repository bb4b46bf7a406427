#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-fuzz/) and runs each for a chosen time.
#   scripts/fuzz.sh [--time SECONDS] [--jobs N] [HARNESS ...]
# Default: 60 seconds for each harness (registry_script, registry_apply,
# settings_lookup, text_functions), one after the other; the build uses N jobs
# (default: nproc). SECONDS and N are whole numbers from 1 on.
# New inputs go to build-fuzz/corpus/; an input that fails a harness is copied to
# fuzz/<harness>/regressions/, which the tests replay, and the script ends with
# status 1.
set -euo pipefail
cd "$(dirname "$0")/.."

# The harnesses, as fuzz/CMakeLists.txt lists them.
known=($(sed -n 's/^set(QVD_FUZZ_HARNESSES \(.*\))$/\1/p' fuzz/CMakeLists.txt))

usage() {
  awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"
}
refuse() {
  echo "fuzz.sh: $1" >&2
  usage >&2
  exit 2
}
# A whole number from 1 on, or the refusal of the option that took it.
count() {
  case "$2" in
    ''|*[!0-9]*|0*) refuse "$1 needs a whole number from 1 on, not \"$2\"" ;;
  esac
}

seconds=60
jobs=$(nproc 2>/dev/null || echo 2)
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time|--jobs)
      [ $# -ge 2 ] || refuse "$1 needs a value"
      count "$1" "$2"
      if [ "$1" = --time ]; then seconds="$2"; else jobs="$2"; fi
      shift 2 ;;
    --time=*) seconds="${1#--time=}"; count --time "$seconds"; shift ;;
    --jobs=*) jobs="${1#--jobs=}"; count --jobs "$jobs"; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) refuse "unknown option $1" ;;
    *)
      case " ${known[*]} " in
        *" $1 "*) harnesses+=("$1") ;;
        *) refuse "unknown harness \"$1\"; the harnesses are: ${known[*]}" ;;
      esac
      shift ;;
  esac
done
if [ "${#harnesses[@]}" -eq 0 ]; then
  harnesses=("${known[@]}")
fi

scripts/setup.sh --fuzz

build=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -DQVD_FUZZ=ON -DQVD_SANITIZE=ON \
  -DQVD_BUILD_TESTS=OFF -DQVD_BUILD_BENCH=OFF >/dev/null
targets=()
for harness in "${harnesses[@]}"; do targets+=("fuzz_$harness"); done
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
failed=0
for harness in "${harnesses[@]}"; do
  corpus="$build/corpus/$harness"
  findings="$build/findings/$harness"
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  case "$harness" in
    registry_apply) max_len=4096 ;;
    settings_lookup) max_len=4096 ;;
    *) max_len=8192 ;;
  esac
  echo "== $harness: $seconds s"
  # -close_fd_mask=1: the support library reports misuse on standard output.
  if ! "$build/fuzz/fuzz_$harness" "$corpus" "fuzz/$harness/corpus" "fuzz/$harness/regressions" \
      -dict="fuzz/$harness.dict" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
      -rss_limit_mb=4096 -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$findings/"; then
    failed=1
  fi
  for finding in "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-*; do
    [ -e "$finding" ] || continue
    cp "$finding" "fuzz/$harness/regressions/"
    echo "== $harness: failing input kept as fuzz/$harness/regressions/$(basename "$finding")"
    failed=1
  done
done
exit "$failed"
