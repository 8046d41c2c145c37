#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh                      every committed input once, then a fixed number of mutations
#                                        from a fixed seed: the same commit gives the same result
#   scripts/fuzz.sh --explore SECONDS [TARGET...]
#                                        fresh seeds for that long on all cores, shared between the
#                                        targets named (all by default)
#
# A crash, a hang over 10 s, an allocation over 1 GiB or a leak fails. Whatever a run finds is copied
# into the target's corpus under its hash, so it is tried again on every later run; give it a test too.
set -euo pipefail
cd "$(dirname "$0")/.."

explore_seconds=""
wanted=()
if [ "${1:-}" = "--explore" ]; then
  explore_seconds=${2:?"--explore needs a number of seconds"}
  shift 2
  wanted=("$@")
fi

jobs=${JOBS:-$(nproc)}
dir=build-fuzz
seed=${FUZZ_SEED:-20270104}

CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIN_FUZZ=ON -DQUORVIN_BUILD_TESTS=OFF -DQUORVIN_BUILD_BENCH=OFF >/dev/null

# fuzzers.txt: one "name:runs:flags" line per target.
declare -A runs_of flags_of
names=()
while IFS=: read -r name runs flags; do
  [ -n "$name" ] || continue
  if [ "${#wanted[@]}" -gt 0 ] && [[ ! " ${wanted[*]} " =~ " $name " ]]; then
    continue
  fi
  names+=("$name")
  runs_of[$name]=$runs
  flags_of[$name]=$flags
done < "$dir/fuzzers.txt"
[ "${#names[@]}" -gt 0 ] || { echo "no fuzz targets to run"; exit 1; }

targets=()
for name in "${names[@]}"; do targets+=("fuzz_$name"); done
cmake --build "$dir" -j"$jobs" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A leak inside a system library that we cannot mend is listed there with its reason.
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp"

limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -detect_leaks=1)

rm -rf "$dir/fuzz-logs" "$dir/fuzz-artifacts" "$dir/fuzz-corpus"
mkdir -p "$dir/fuzz-logs"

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

# Every committed input once, then the fixed mutations. New inputs go to a scratch corpus; the
# committed one is only read, so that a run adds nothing to the sources but its findings. The outer
# limit only catches a run that wedges.
reproducible_run () {
  local name=$1 fuzzer="$dir/fuzz/fuzz_$1" corpus="fuzz/corpus/$1" scratch="$dir/fuzz-corpus/$1"
  local log="$dir/fuzz-logs/$name.log" artifacts="$dir/fuzz-artifacts/$name/"
  mkdir -p "$scratch" "$artifacts"
  local inputs=()
  mapfile -t inputs < <(find "$corpus" -type f | LC_ALL=C sort)
  # shellcheck disable=SC2086 # a target's own flags are separate words
  timeout --kill-after=30 1800 "$fuzzer" "${limits[@]}" ${flags_of[$name]} -artifact_prefix="$artifacts" \
    "${inputs[@]}" >"$log" 2>&1 || return 1
  # shellcheck disable=SC2086
  timeout --kill-after=30 1800 "$fuzzer" "$scratch" "$corpus" "${limits[@]}" ${flags_of[$name]} \
    -seed="$seed" -runs="${runs_of[$name]}" -print_final_stats=1 -artifact_prefix="$artifacts" >>"$log" 2>&1
}

# Fork mode goes on after a finding, so that one crash does not end the search; every finding is
# left in the artifacts folder.
explore_run () {
  local name=$1 workers=$2 fuzzer="$dir/fuzz/fuzz_$1" corpus="fuzz/corpus/$1" scratch="$dir/fuzz-corpus/$1"
  local log="$dir/fuzz-logs/$name.log" artifacts="$dir/fuzz-artifacts/$name/"
  mkdir -p "$scratch" "$artifacts"
  # shellcheck disable=SC2086
  timeout --kill-after=30 $((explore_seconds + 300)) "$fuzzer" "$scratch" "$corpus" "${limits[@]}" \
    ${flags_of[$name]} -max_total_time="$explore_seconds" -fork="$workers" -ignore_crashes=1 \
    -ignore_timeouts=1 -ignore_ooms=1 -print_final_stats=1 -artifact_prefix="$artifacts" >"$log" 2>&1 || true
  ! find "$artifacts" -type f | grep -q .
}

workers=$(( jobs / ${#names[@]} ))
[ "$workers" -ge 1 ] || workers=1

pids=()
for name in "${names[@]}"; do
  if [ -n "$explore_seconds" ]; then
    explore_run "$name" "$workers" &
  else
    reproducible_run "$name" &
  fi
  pids+=("$!")
done

failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    if [ -n "$explore_seconds" ]; then
      echo "fuzz $name: nothing found in ${explore_seconds} s on $workers workers"
    else
      echo "fuzz $name: passed (${runs_of[$name]} runs from seed $seed after the corpus)"
    fi
  else
    echo "fuzz $name: FAILED"
    if [ -n "$explore_seconds" ]; then
      grep -a -v '^#' "$dir/fuzz-logs/$name.log" | tail -n 40 || true
    else
      tail -n 60 "$dir/fuzz-logs/$name.log"
    fi
    keep_findings "$name"
    failed=1
  fi
done
exit $failed
