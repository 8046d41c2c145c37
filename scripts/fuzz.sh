#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and runs each for its bounded time
# from its committed corpus. A crash, a hang over 10 s, an allocation over 1 GiB or a leak fails.
# Whatever a run finds is kept in the corpus, so it is tried again on every later run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
dir=build-fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIN_FUZZ=ON -DQUORVIN_BUILD_TESTS=OFF -DQUORVIN_BUILD_BENCH=OFF

targets=()
while IFS=: read -r name _; do
  [ -n "$name" ] && targets+=("fuzz_$name")
done < "$dir/fuzzers.txt"
[ "${#targets[@]}" -gt 0 ] || { echo "no fuzz targets in $dir/fuzzers.txt"; exit 1; }
cmake --build "$dir" -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A leak inside a system library that we cannot mend is listed there with its reason.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp"

# New inputs go to a scratch corpus; the committed one is only read, so that a run adds nothing
# to the sources but its findings.
rm -rf "$dir/fuzz-logs" "$dir/fuzz-artifacts"
mkdir -p "$dir/fuzz-logs"
pids=()
names=()
while IFS=: read -r name seconds flags; do
  [ -n "$name" ] || continue
  corpus="fuzz/corpus/$name"
  scratch="$dir/fuzz-corpus/$name"
  mkdir -p "$corpus" "$scratch" "$dir/fuzz-artifacts/$name"
  # libFuzzer stops itself after its time; the outer limit only catches a run that wedges.
  # shellcheck disable=SC2086 # a target's own flags are separate words
  timeout --kill-after=30 $((seconds + 300)) \
    "$dir/fuzz/fuzz_$name" "$scratch" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -detect_leaks=1 -print_final_stats=1 $flags \
      -artifact_prefix="$dir/fuzz-artifacts/$name/" >"$dir/fuzz-logs/$name.log" 2>&1 &
  pids+=("$!")
  names+=("$name")
done < "$dir/fuzzers.txt"

# A finding joins the corpus under its hash, once, so that it is a regression case from now on.
keep_findings () {
  local name=$1 finding hash
  for finding in "$dir/fuzz-artifacts/$name"/*; do
    [ -f "$finding" ] || continue
    hash=$(sha1sum < "$finding" | cut -c1-40)
    if ! sha1sum "fuzz/corpus/$name"/* 2>/dev/null | grep -q "^$hash"; then
      cp "$finding" "fuzz/corpus/$name/$(basename "$finding" | cut -d- -f1)-$hash"
      echo "  kept $(basename "$finding") in fuzz/corpus/$name/"
    fi
  done
}

failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/fuzz-logs/$name.log" | grep -o '[0-9]*$' || true)
    echo "fuzz $name: passed (${runs:-?} runs)"
  else
    echo "fuzz $name: FAILED"
    tail -n 60 "$dir/fuzz-logs/$name.log"
    keep_findings "$name"
    failed=1
  fi
done
exit $failed
