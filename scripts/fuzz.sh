#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and runs each for its bounded time
# from its committed corpus. A crash, a hang over 10 s, an allocation over 1 GiB or a leak fails.
# Whatever a run finds is kept in the corpus, so it is tried again on every later run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
dir=build-fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIN_FUZZ=ON -DQUORVIN_BUILD_TESTS=OFF -DQUORVIN_BUILD_BENCH=OFF
cmake --build "$dir" -j"$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

mkdir -p "$dir/fuzz-logs"
pids=()
names=()
while IFS=: read -r name seconds; do
  [ -n "$name" ] || continue
  corpus="fuzz/corpus/$name"
  mkdir -p "$corpus" "$dir/fuzz-artifacts/$name"
  "$dir/fuzz/fuzz_$name" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -detect_leaks=1 -print_final_stats=1 \
      -artifact_prefix="$dir/fuzz-artifacts/$name/" >"$dir/fuzz-logs/$name.log" 2>&1 &
  pids+=("$!")
  names+=("$name")
done < "$dir/fuzzers.txt"

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: passed ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/fuzz-logs/${names[$i]}.log" | grep -o '[0-9]*$') runs)"
  else
    echo "fuzz ${names[$i]}: FAILED"
    tail -n 60 "$dir/fuzz-logs/${names[$i]}.log"
    # A finding joins the corpus so that it is a regression case from now on.
    cp -n "$dir/fuzz-artifacts/${names[$i]}"/* "fuzz/corpus/${names[$i]}/" 2>/dev/null || true
    failed=1
  fi
done
exit $failed
