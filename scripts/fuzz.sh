#!/usr/bin/env bash
# Builds the fuzz targets (build-sanitize: clang, AddressSanitizer,
# UndefinedBehaviorSanitizer, libFuzzer) and runs each for SECONDS
# (default 5), starting from its seeds in tests/fuzz/corpus/<target>.
#   bash scripts/fuzz.sh                 every target, 5 s each
#   bash scripts/fuzz.sh 600             every target, 10 minutes each
#   bash scripts/fuzz.sh 60 stream_fuzz  one target
# What a run finds is kept in build-sanitize/fuzz/corpus/<target> (and used
# again by the next run); an input that fails is written to
# build-sanitize/fuzz/artifacts/ and the script exits non-zero. Replay one
# with build-sanitize/fuzz/<target> FILE.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
shift || true
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] &&
  targets=(reg_file_fuzz stream_fuzz argument_fuzz damaged_store_fuzz)

build=build-sanitize
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDOVRELIN_FUZZ=ON -DDOVRELIN_BUILD_BENCH=OFF >/dev/null || exit 1
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
mkdir -p "$build/fuzz/artifacts"
for target in "${targets[@]}"; do
  work="$build/fuzz/corpus/$target"
  log="$build/fuzz/$target.log"
  mkdir -p "$work"
  if "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 \
      -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/fuzz/artifacts/$target-" \
      "$work" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz $target: ok ($(grep -c . "$log") log lines, $(ls "$work" | wc -l) inputs)" >&2
  else
    echo "fuzz $target: FAILED; the end of $log:" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
